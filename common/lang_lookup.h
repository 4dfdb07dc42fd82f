// The steps behind KXLangSupport::getText: finding the language file and looking a
// text up in a language document.
#pragma once

#include <string>

class CIniFile;

// The first of $KXCONFIG/kxlang.ini (when KXCONFIG is set), ./kxlang.ini and
// /etc/kovantrix/kxlang.ini that is a regular file and opens for reading, or ""
// when none does.
std::string kxFindLanguageFile();

// The value of text in the document's [Lang] section up to its first NUL byte, or
// text itself when there is no entry or that value is empty.
std::string kxLookUpText(const CIniFile& document, const std::string& text);
