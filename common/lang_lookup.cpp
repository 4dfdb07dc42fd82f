#include "common/lang_lookup.h"

#include <cstdlib>
#include <fstream>

#include "common/CIniFile.h"

namespace {

constexpr const char* kLangFileName = "kxlang.ini";
constexpr const char* kLangSection = "Lang";

bool opensForReading(const std::string& path) {
    std::ifstream probe(path);
    return probe.is_open();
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
    const std::string translated = document.GetValue(kLangSection, text, "");
    return translated.empty() ? text : translated;
}
