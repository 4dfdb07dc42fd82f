#include "common/lang_lookup.h"

#include <cstdlib>

#include "common/CIniFile.h"
#include "common/settings_file.h"

namespace {

constexpr const char* kLangFileName = "kxlang.ini";
constexpr const char* kLangSection = "Lang";

bool opensForReading(const std::string& path) {
    return kxIsSettingsFile(path);
}

}  // namespace

std::string kxFindLanguageFile() {
    const char* configDir = std::getenv("KXCONFIG");
    if (configDir != nullptr) {
        const std::string candidate = std::string(configDir) + "/" + kLangFileName;
        if (opensForReading(candidate)) {
            return candidate;
        }
    }
    for (const std::string& candidate :
         {std::string(".") + "/" + kLangFileName, std::string("/etc/kovantrix/") + kLangFileName}) {
        if (opensForReading(candidate)) {
            return candidate;
        }
    }
    return "";
}

std::string kxLookUpText(const CIniFile& document, const std::string& text) {
    std::string translated = document.GetValue(kLangSection, text, "");
    // The text ends at a NUL byte, as it would in the caller's buffer: a translation
    // that starts with one is empty and leaves the English text.
    const std::string::size_type nul = translated.find('\0');
    if (nul != std::string::npos)
        translated.resize(nul);
    return translated.empty() ? text : translated;
}
