#include "common/KXLangSupport.h"

#include <memory>
#include <mutex>

#include "common/CIniFile.h"
#include "common/lang_lookup.h"

struct KXLangSupport::DocumentSlot {
    std::once_flag loaded;
    std::shared_ptr<const CIniFile> document;

    std::shared_ptr<const CIniFile> get() const { return std::atomic_load(&document); }
    void set(std::shared_ptr<const CIniFile> value) { std::atomic_store(&document, value); }

    // Runs when the library is unloaded (the driver library is let go at every exit) or
    // the process ends. A lookup after that returns its input unchanged.
    ~DocumentSlot() { set(nullptr); }
};

KXLangSupport::DocumentSlot KXLangSupport::m_IniFile;

std::string KXLangSupport::getText(const char* text) {
    return getText(text == nullptr ? std::string() : std::string(text));
}

std::string KXLangSupport::getText(const std::string& text) {
    // Exactly one thread reads the file; the document is published only once it has
    // been read whole, so a concurrent first lookup never sees a half-read one.
    std::call_once(m_IniFile.loaded, [] {
        auto document = std::make_shared<CIniFile>(kxFindLanguageFile());
        document->ReadFile();  // a missing or unreadable file leaves an empty document
        m_IniFile.set(std::move(document));
    });
    const std::shared_ptr<const CIniFile> document = m_IniFile.get();
    return document == nullptr ? text : kxLookUpText(*document, text);
}

std::string KXLangSupport::getIniFilePath() {
    const std::shared_ptr<const CIniFile> document = m_IniFile.get();
    return document == nullptr ? std::string() : document->Path();
}
