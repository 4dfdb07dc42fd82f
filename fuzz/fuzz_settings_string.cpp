// Settings strings: getSettingsTag, getSettingsTagInt and stringToInt, and
// CKXSettings::NewSettings followed by RestoreSettings.
//
// Input: "field\nsettings string".
#include <cstdint>
#include <string>

#include "common/settings_string.h"
#include "fuzz_support.h"
#include "logic/CKXSettings.h"

// Feeds arbitrary bytes to the settings parsers and to a CKXSettings object. LLVMFuzzerInitialize
// redirects HOME, KXLOGS and KXCONFIG before the first input runs. Each input is split at its
// first newline into a tag name and a settings text, and besides crashes two properties are
// checked: the length of a tag value and the duration type after a restore.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::privateDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Read before takeField moves data forward, so this byte also starts the field: 'a' (0x61)
    // gives duration 1.
    const short duration = size > 0 ? static_cast<short>(data[0] & 1) : 0;
    const std::string field = kxfuzz::takeField(data, size);
    const std::string settings(reinterpret_cast<const char*>(data), size);

    std::string message;
    const std::string value = getSettingsTag(field, settings, message);
    if (value != GETSETTINGSTAGINVALID && value.size() > settings.size()) {
        kxfuzz::fail("tag value longer than the settings string");
    }
    message.clear();
    getSettingsTagInt(field, settings, message);
    message.clear();
    stringToInt(settings, message);
    kxAtoi(field);

    CKXSettings kxSettings;
    std::string terminated = settings;
    kxSettings.NewSettings(terminated.c_str(), duration);
    // Both ends lie just outside 0 to KX_SETTING_COUNT - 1, so the getters also meet out-of-range
    // types.
    for (int type = -1; type <= KX_SETTING_COUNT; ++type) {
        kxSettings.GetSettingInt(type);
        kxSettings.GetSettingStr(type);
        kxSettings.GetSettingBool(type);
    }
    kxSettings.NewSettings(field.c_str(), 1);
    kxSettings.RestoreSettings();
    if (kxSettings.GetDurationType() != 0) {
        kxfuzz::fail("restore left a temporary duration");
    }
    return 0;
}
