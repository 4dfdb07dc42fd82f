// An INI document read whole into memory (used for the language file kxlang.ini).
//
// Section and entry names are stored as written and compared in lower case. Only
// reading and looking up are offered.
#pragma once

#include <string>
#include <vector>

class CIniFile {
public:
    // The entries of one section: names and values in parallel, plus its comments.
    struct key {
        std::vector<std::string> names;
        std::vector<std::string> values;
        std::vector<std::string> comments;
    };

    explicit CIniFile(const std::string& iniPath = "");
    virtual ~CIniFile() = default;

    void Path(const std::string& newPath) { m_path = newPath; }
    std::string Path() const { return m_path; }

    // Reads the file at the path into the document: only a regular file, only its
    // first KX_SETTINGS_FILE_MAX bytes, a line longer than DLINI_LINE_MAX characters
    // as several lines (common/settings_file.h, common/dlini.h). Stops at a line whose first
    // character is not printable ("Failing on char %d\n" on stderr, once per file and
    // process), keeping what was read. True when at least one section exists afterwards.
    bool ReadFile();

    // Value of entry in the first section named section, or defValue.
    std::string GetValue(const std::string& section, const std::string& entry,
                         const std::string& defValue = "") const;

    // Index of the first section named section, or -1.
    long FindKey(const std::string& section) const;
    // Index of entry within section sectionIndex, or -1.
    long FindValue(long sectionIndex, const std::string& entry) const;
    // Appends a section (also when the name exists) and returns its index.
    long AddKeyName(const std::string& section);
    // Stores a value in the first section named section; creates the section and the
    // entry when create is true. False when something is missing and create is false.
    bool SetValue(const std::string& section, const std::string& entry, const std::string& value,
                  bool create = true);

    // text in lower case when the document is case-insensitive, else unchanged.
    std::string CheckCase(std::string text) const;

    long NumKeys() const { return static_cast<long>(m_names.size()); }
    std::string KeyName(long sectionIndex) const;
    long NumValues(long sectionIndex) const;
    const std::vector<std::string>& HeaderComments() const { return m_comments; }
    const key* Section(long sectionIndex) const;

private:
    bool m_caseInsensitive = true;
    std::string m_path;
    std::vector<key> m_keys;
    std::vector<std::string> m_names;
    std::vector<std::string> m_comments;
};
