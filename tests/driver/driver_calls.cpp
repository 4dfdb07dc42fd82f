// The driver's entry points with std::string in and out, for the in-process tests.
#include <string>
#include <vector>

#include "driver/CWirello.h"
#include "driver/wirello_api.h"
#include "driver_test_support.h"

namespace drivertest {

short startDriver(const std::string& port, std::string* answer) {
    DriverEnvironment::instance();
    // Starting from -1 makes a call that never sets the result distinguishable from one that
    // reports 0.
    char ans[64] = "";
    short result = -1;
    // The entry point gets a writable, null-terminated copy, so the caller's string stays
    // untouched.
    std::vector<char> name(port.begin(), port.end());
    name.push_back('\0');
    kx_initiate2(&Recorder::callback, name.data(), ans, &result);
    if (answer) {
        *answer = ans;
    }
    return result;
}

// A separate function is needed because a std::string cannot carry a null port name.
short startDriverNullPort(std::string* answer) {
    DriverEnvironment::instance();
    char ans[64] = "";
    short result = -1;
    kx_initiate2(&Recorder::callback, nullptr, ans, &result);
    if (answer) {
        *answer = ans;
    }
    return result;
}

// Goes straight to the driver object; the return code is handed out only if status is given.
std::string request(const std::string& reqText, int* status) {
    char ans[64] = "";
    std::vector<char> text(reqText.begin(), reqText.end());
    text.push_back('\0');
    const int rc = theWirello.kx_002(text.data(), ans);
    if (status) {
        *status = rc;
    }
    return ans;
}

void stopDriver() {
    kx_dini();
}

}  // namespace drivertest
