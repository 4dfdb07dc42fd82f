// The language file reader: CIniFile::ReadFile on arbitrary content, then the
// lookups of KXLangSupport on the document.
//
// Input: "text to translate\ncontent of kxlang.ini".
#include <cstdint>
#include <string>

#include "common/CIniFile.h"
#include "common/lang_lookup.h"
#include "fuzz_support.h"

// Writes the input to a file, loads it into a CIniFile and runs lookups, a walk over the sections
// and a store on the same document. ReadFile's result is not looked at, so the lookups run on
// whatever was loaded.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::privateDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = kxfuzz::takeField(data, size);
    const std::string path = kxfuzz::writeInput("kxlang.ini", data, size);

    CIniFile document(path);
    document.ReadFile();
    kxLookUpText(document, text);
    kxLookUpText(document, "Done");
    document.GetValue("Lang", text, "none");
    for (long i = 0; i < document.NumKeys(); ++i) {
        document.KeyName(i);
        const long values = document.NumValues(i);
        const CIniFile::key* section = document.Section(i);
        if (section == nullptr || static_cast<long>(section->names.size()) != values) {
            kxfuzz::fail("section entry count does not match");
        }
    }
    // The result of FindKey is passed on unchecked, so a name that is not found reaches FindValue
    // too.
    document.FindValue(document.FindKey(text), text);
    document.SetValue("Lang", "fuzz-entry", text, true);
    // The default differs from the stored text, unless that is itself "missing", so a lost entry
    // shows.
    if (document.GetValue("Lang", "fuzz-entry", "missing") != text) {
        kxfuzz::fail("an entry just stored is not found again");
    }
    return 0;
}
