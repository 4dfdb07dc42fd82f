// Helpers of kxbench: a kxsim child process, the library loaded at run time, a
// private environment, process figures.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "kxlogics.h"

namespace kxbench {

// Points HOME, KXLOGS and KXCONFIG into a fresh directory (removed by cleanup()),
// writes kxlogics.ini and wirello.ini there and makes it the working directory.
// With logsOff the optional log lines of the library and the driver are turned off.
std::string makeEnvironment(const std::string& operationSection, bool logsOff);
void cleanup(const std::string& dir);

// kxsim started with args plus "--exit-on-eof"; its control lines go to its input.
class Simulator {
public:
    ~Simulator();
    bool start(const std::string& binDir, const std::vector<std::string>& args);
    bool send(const std::string& line);
    void stop();
    // "Type:RS232;Name:..." for initKX.
    const std::string& portSettings() const { return m_portSettings; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_portSettings;
};

struct Api {
    short (*initKX)(char*, char*, char*) = nullptr;
    short (*registerEvents23KX)(CStatusBackFunc, CErrorBackFunc, CCashLevelBackFunc,
                                CLevelWarningBackFunc, CCashSessionBackFunc, char*) = nullptr;
    short (*exitKX)(char*) = nullptr;
    short (*loginKX)(short, short, char*) = nullptr;
    short (*logoutKX)(char*) = nullptr;
    short (*isOpenKX)(int*, char*) = nullptr;
    short (*infoKX)(int*, char*, char*, char*, char*) = nullptr;
    short (*enablePayinKX)(char*) = nullptr;
    short (*disablePayinKX)(char*) = nullptr;
    short (*askPayout2KX)(int, int*, char*) = nullptr;
    short (*amountDueKX)(int, char*, int*, char*) = nullptr;
    short (*changeKX)(char*) = nullptr;
    short (*resetKX)(char*) = nullptr;
};
// Loads the driver and the library from libDir; "" or the reason.
std::string loadApi(const std::string& libDir, Api& api);

double cpuSeconds();
int threadCount();

}  // namespace kxbench
