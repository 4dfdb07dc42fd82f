// Reading "wirello.ini".
#include "driver/driver_settings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/profile.h"
#include "common/settings_file.h"
#include "driver/CWirello.h"
#include "driver/KXLogg.h"

using namespace kxdriver;

// Starting values until getIniFileSettings first runs; it stores a value in each of the three on
// every call.
std::atomic<unsigned> g_nLostConnectionTimeout{15};
std::atomic<int> g_nAllowLogoutWhileBusy{0};
std::atomic<int> g_nLogUnchangedCallbacks{0};

namespace {

void logSetting(const char* key, const std::string& value, bool fromFile) {
    logConfig(std::string("CWirello::getIniFileSettings: ") + key + ": " + value +
              (fromFile ? " (from ini file)" : " (default value)"));
}

// A flag that is on unless the file says 0.
void readDefaultOnFlag(const std::string& path, const char* key, std::atomic<bool>& flag) {
    // -1 stands for a missing key and is not 0, so the flag ends up on; a 0 in the file turns it
    // off and is logged as coming from the file.
    const int value = GetPrivateProfileInt("Logging", key, -1, path.c_str());
    flag = value != 0;
    logSetting(key, flag ? "1" : "0", value != -1);
}

}  // namespace

// Picks the first candidate that passes kxIsSettingsFile and reads every key from that one file,
// so settings from several files are not merged. A missing key gets its default, so values of an
// earlier start-up do not linger.
void CWirello::getIniFileSettings() {
    const std::string fileName = "wirello.ini";
    std::vector<std::pair<std::string, std::string>> candidates;
    if (const char* config = std::getenv("KXCONFIG")) {
        logConfig(
            std::string("CWirello::getIniFileSettings: Read environment variable KXCONFIG: ") +
            config);
        // With KXCONFIG set to /opt/conf the first candidate is /opt/conf/wirello.ini; when the
        // variable is unset the list starts with the next location.
        candidates.emplace_back(
            "CWirello::getIniFileSettings: First settings file location (the KXCONFIG environment "
            "variable "
            "directory): ",
            std::string(config) + "/" + fileName);
    } else {
        logConfig("CWirello::getIniFileSettings: Environment variable KXCONFIG is not defined");
    }
    candidates.emplace_back(
        "CWirello::getIniFileSettings: Second settings file location (the application "
        "directory): ",
        "./" + fileName);
    candidates.emplace_back("CWirello::getIniFileSettings: Third settings file location: ",
                            "/etc/kovantrix/" + fileName);

    std::string path;
    bool found = false;
    for (const auto& candidate : candidates) {
        // Assigned before the test, so when nothing is found path still names the last candidate,
        // and the reads below use it.
        path = candidate.second;
        logConfig(candidate.first + path);
        if (kxIsSettingsFile(path)) {
            found = true;
            break;
        }
        logConfig("CWirello::getIniFileSettings: Settings file \"" + path +
                  "\" can't be opened for reading.");
    }
    if (found) {
        logConfig("CWirello::getIniFileSettings: About to read settings from configuration file: " +
                  path);
    } else {
        logConfig(
            "CWirello::getIniFileSettings: No settings file available. Using default settings.");
    }

    // Operation
    int value = GetPrivateProfileInt("Operation", "LostConnectionTimeout", -1, path.c_str());
    // 0 and values from 15 up are taken as they are; the rest, including the -1 of a missing key,
    // become 15 and are logged as the default. A file value of 20 stays 20, while 10 gives 15.
    if (value == 0 || value >= 15) {
        g_nLostConnectionTimeout = static_cast<unsigned>(value);
        logSetting("LostConnectionTimeout", std::to_string(value), true);
    } else {
        g_nLostConnectionTimeout = 15;
        logSetting("LostConnectionTimeout", "15", false);
    }
    value = GetPrivateProfileInt("Operation", "AllowLogoutWhileBusy", -1, path.c_str());
    // A number other than -1 is kept unchanged, not reduced to 0 or 1.
    g_nAllowLogoutWhileBusy = value == -1 ? 0 : value;
    logSetting("AllowLogoutWhileBusy", std::to_string(g_nAllowLogoutWhileBusy.load()), value != -1);

    // Logging
    value = GetPrivateProfileInt("Logging", "LogUnchangedCallbacks", -1, path.c_str());
    g_nLogUnchangedCallbacks = value == -1 ? 0 : value;
    logSetting("LogUnchangedCallbacks", std::to_string(g_nLogUnchangedCallbacks.load()),
               value != -1);

    value = GetPrivateProfileInt("Logging", "LogProtocol", -1, path.c_str());
    // Off unless the file gives a non-zero value, the reverse of the flags below.
    logKXPROT = value != -1 && value != 0;
    logSetting("LogProtocol", logKXPROT ? "1" : "0", value != -1);

    readDefaultOnFlag(path, "LogCAPIToCom", logCAPI2Com);
    readDefaultOnFlag(path, "LogComToCAPI", logCom2CAPI);
    readDefaultOnFlag(path, "LogKXToCom", logKX2Com);
    readDefaultOnFlag(path, "LogComToKX", logCom2KX);
    readDefaultOnFlag(path, "LogDebug", logKXDEBUG);
}
