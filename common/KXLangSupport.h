// Translation of result texts through the language file kxlang.ini.
//
// The file is looked for on the first lookup: $KXCONFIG/kxlang.ini, ./kxlang.ini,
// /etc/kovantrix/kxlang.ini; the first that opens wins. Its [Lang] section maps
// English texts to their translations. The document is read once and kept for the life
// of the library; each library has its own copy. Safe to call from any thread, the
// first lookup included.
#pragma once

#include <string>

class CIniFile;

class KXLangSupport {
public:
    explicit KXLangSupport(const std::string& /*unused*/) {}
    virtual ~KXLangSupport() {}

    // The translation of text, or text itself when there is none (or it is empty).
    static std::string getText(const std::string& text);
    // As above; a null text gives the empty text.
    static std::string getText(const char* text);

    // Path of the language document; empty before the first lookup or when no file was
    // found.
    static std::string getIniFilePath();

private:
    // Holds the language document: empty until the first lookup has read it completely,
    // emptied again when the library is unloaded. Readers take a counted reference, so
    // a lookup that runs while the library goes away never uses a freed document.
    struct DocumentSlot;
    static DocumentSlot m_IniFile;
};
