// Reading kxlogics.ini: finding it in the KXCONFIG directory, the current
// directory or /etc/kovantrix/, and taking its nineteen settings into the
// settings object and their mirrors. Every step is logged as configuration.
#include <cstdlib>
#include <string>

#include "common/profile.h"
#include "common/settings_file.h"
#include "logging/log_lines.h"
#include "logic/CKXLogics.h"

namespace {

const char* const kIniFileName = "kxlogics.ini";
const std::string kPrefix = "CKXLogics::getIniFileSettings: ";
// Size includes the terminator, so a text setting keeps at most 127 characters.
constexpr int kFilterBufferSize = 128;
// Handed to GetPrivateProfileInt as its default, so a result of -1 is taken as a missing key. A
// number or flag can therefore not be set to -1 through the file; it would get its default.
constexpr int kNotGiven = -1;

// A regular file that opens for reading counts as found.
bool readable(const std::string& path) {
    return kxIsSettingsFile(path);
}

// The location is logged before it is tested, so the log shows each place tried, in order, even
// when the test fails.
bool tryLocation(const std::string& announcement, const std::string& path) {
    logConfig(announcement + path);
    if (readable(path))
        return true;
    logConfig(kPrefix + "Settings file \"" + path + "\" can't be opened for reading.");
    return false;
}

}  // namespace

// The first readable file is the only one used. Files are not merged: a key missing from it takes
// its default, even if a later location has a file with that key.
void CKXLogics::getIniFileSettings() {
    // --- Finding the file ---
    const char* configDir = std::getenv("KXCONFIG");
    if (configDir != nullptr)
        logConfig(kPrefix + "Read environment variable KXCONFIG: " + configDir);
    else
        logConfig(kPrefix + "Environment variable KXCONFIG is not defined");

    // Holds the location tried last. Once found is true the later blocks are skipped, so it still
    // names the readable file when the settings are read.
    std::string path;
    bool found = false;
    // A KXCONFIG that is defined but empty still counts as given and leads to the path
    // "/kxlogics.ini".
    if (configDir != nullptr) {
        path = std::string(configDir) + "/" + kIniFileName;
        found = tryLocation(
            kPrefix +
                "First settings file location (the KXCONFIG environment variable directory): ",
            path);
    }
    if (!found) {
        // Relative to the working directory of the process, which depends on how the cash register
        // was started.
        path = std::string(".") + "/" + kIniFileName;
        found = tryLocation(kPrefix + "Second settings file location (the application directory): ",
                            path);
    }
    if (!found) {
        path = std::string("/etc/kovantrix/") + kIniFileName;
        found = tryLocation(
            kPrefix + "Third settings file location (" + "the Kovantrix config directory" + "): ",
            path);
    }
    if (found)
        logConfig(kPrefix + "About to read settings from configuration file: " + path);
    else
        logConfig(kPrefix +
                  "About to assign default settings since no configuration file was found.");

    // --- Reading the settings, in the order of SETTINGTYPES ---
    // Without a file nothing is read: every setting takes its default.
    const CKXSettings defaults;
    // The type number selects section, key, kind, default and mirror alike, so these must agree on
    // the numbering.
    for (int type = 0; type < KX_SETTING_COUNT; ++type) {
        const char* section = kxSettingSection(type);
        const char* key = kxSettingKey(type);
        bool fromFile = false;
        std::string shown;

        switch (kxSettingKind(type)) {
            case SETTING_KIND_INT: {
                const int read =
                    found ? GetPrivateProfileInt(section, key, kNotGiven, path.c_str()) : kNotGiven;
                fromFile = read != kNotGiven;
                const int value = fromFile ? read : defaults.GetSettingInt(type);
                m_kxSettings.SetSettingInt(type, value);
                shown = std::to_string(value);
                break;
            }
            case SETTING_KIND_FLAG: {
                const int read =
                    found ? GetPrivateProfileInt(section, key, kNotGiven, path.c_str()) : kNotGiven;
                fromFile = read != kNotGiven;
                // A value other than 0 and -1 switches the flag on: 2 in the file is stored as
                // true and logged as "1".
                const bool value = fromFile ? read != 0 : defaults.GetSettingBool(type);
                m_kxSettings.SetSettingBool(type, value);
                shown = value ? "1" : "0";
                break;
            }
            case SETTING_KIND_TEXT: {
                char buffer[kFilterBufferSize] = {};
                const int count = found ? GetPrivateProfileString(section, key, nullptr, buffer,
                                                                  kFilterBufferSize, path.c_str())
                                        : 0;
                // Ends the text inside the buffer even if the read filled all 128 bytes; the
                // std::string made below relies on that.
                buffer[kFilterBufferSize - 1] = '\0';
                // An empty value counts as not given, like a missing key or file. The setting then
                // becomes empty text, without asking defaults as the other two kinds do.
                fromFile = count >= 1;
                const std::string value = fromFile ? std::string(buffer) : std::string();
                m_kxSettings.SetSettingStr(type, value);
                shown = value;
                break;
            }
        }

        // Must follow the switch, so that the mirror is refreshed from the value just stored,
        // whether read or default.
        refreshSettingMirror(type);
        logConfig(kPrefix + key + ": " + shown +
                  (fromFile ? " (from ini file)" : " (default value)"));
    }
}
