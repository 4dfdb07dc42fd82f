#include "common/KXLangSupport.h"

#include <mutex>

#include "common/CIniFile.h"
#include "common/lang_lookup.h"

std::atomic<CIniFile*> KXLangSupport::m_IniFile{nullptr};

namespace {

// Loading happens exactly once per library copy. The document is read completely
// before it is published, so a concurrent first lookup never sees a half-read one.
std::once_flag g_langLoadOnce;

}  // namespace

// Frees the document when the library is unloaded (the driver library is let go at
// every exit). A lookup after that returns its input unchanged.
struct KXLangDocumentRelease {
    ~KXLangDocumentRelease() {
        delete KXLangSupport::m_IniFile.exchange(nullptr, std::memory_order_acq_rel);
    }
};

namespace {
KXLangDocumentRelease g_langDocumentRelease;
}  // namespace

std::string KXLangSupport::getText(const char* text) {
    return getText(text == nullptr ? std::string() : std::string(text));
}

std::string KXLangSupport::getText(const std::string& text) {
    std::call_once(g_langLoadOnce, [] {
        auto* document = new CIniFile(kxFindLanguageFile());
        document->ReadFile();  // a missing or unreadable file leaves an empty document
        m_IniFile.store(document, std::memory_order_release);
    });
    const CIniFile* document = m_IniFile.load(std::memory_order_acquire);
    return document == nullptr ? text : kxLookUpText(*document, text);
}

std::string KXLangSupport::getIniFilePath() {
    const CIniFile* document = m_IniFile.load(std::memory_order_acquire);
    return document == nullptr ? std::string() : document->Path();
}
