/*
 * Holds an INI document in two parallel vectors: m_names and m_keys share one index per section,
 * and AddKeyName is where both grow. Loading cuts the file into bounded lines and passes each
 * header and entry through the same methods a caller can use to build a document. Lookups go in
 * two steps, section index and then entry index, with -1 for not found. Names keep their spelling
 * in storage; CheckCase is applied to both sides at each comparison.
 */
#include "common/CIniFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "common/dlini.h"
#include "common/settings_file.h"

CIniFile::CIniFile(const std::string& iniPath) : m_path(iniPath) {}

std::string CIniFile::CheckCase(std::string text) const {
    if (m_caseInsensitive) {
        // The unsigned char parameter is needed: std::tolower is undefined for negative values,
        // which bytes above 127 are where char is signed.
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return text;
}

// Linear search from the front, so of two sections with equal names, such as "Lang" and "LANG",
// the later one is reachable by index only.
long CIniFile::FindKey(const std::string& section) const {
    const std::string wanted = CheckCase(section);
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (CheckCase(m_names[i]) == wanted) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Section() checks the index, so the -1 of a failed FindKey may be passed in and gives -1 again.
long CIniFile::FindValue(long sectionIndex, const std::string& entry) const {
    const key* section = Section(sectionIndex);
    if (section == nullptr) {
        return -1;
    }
    const std::string wanted = CheckCase(entry);
    for (std::size_t i = 0; i < section->names.size(); ++i) {
        if (CheckCase(section->names[i]) == wanted) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Both vectors must grow together; a name without its key at the same index would break every
// lookup by index.
long CIniFile::AddKeyName(const std::string& section) {
    m_names.push_back(section);
    m_keys.emplace_back();
    return static_cast<long>(m_names.size()) - 1;
}

bool CIniFile::SetValue(const std::string& section, const std::string& entry,
                        const std::string& value, bool create) {
    long sectionIndex = FindKey(section);
    if (sectionIndex == -1) {
        if (!create) {
            return false;
        }
        sectionIndex = AddKeyName(section);
    }
    // Taken only after AddKeyName, which may move the elements of m_keys and would leave an
    // earlier reference dangling.
    key& target = m_keys[static_cast<std::size_t>(sectionIndex)];
    const long valueIndex = FindValue(sectionIndex, entry);
    if (valueIndex == -1) {
        if (!create) {
            return false;
        }
        target.names.push_back(entry);
        target.values.push_back(value);
        return true;
    }
    target.values[static_cast<std::size_t>(valueIndex)] = value;
    return true;
}

std::string CIniFile::GetValue(const std::string& section, const std::string& entry,
                               const std::string& defValue) const {
    const long sectionIndex = FindKey(section);
    if (sectionIndex == -1) {
        return defValue;
    }
    const long valueIndex = FindValue(sectionIndex, entry);
    if (valueIndex == -1) {
        return defValue;
    }
    return m_keys[static_cast<std::size_t>(sectionIndex)]
        .values[static_cast<std::size_t>(valueIndex)];
}

// An out-of-range index gives the empty text, which is also the name of the section that holds
// entries standing before the first header.
std::string CIniFile::KeyName(long sectionIndex) const {
    if (sectionIndex < 0 || sectionIndex >= NumKeys()) {
        return "";
    }
    return m_names[static_cast<std::size_t>(sectionIndex)];
}

long CIniFile::NumValues(long sectionIndex) const {
    const key* section = Section(sectionIndex);
    return section == nullptr ? 0 : static_cast<long>(section->names.size());
}

// The pointer leads into m_keys and lasts only until a section is added.
const CIniFile::key* CIniFile::Section(long sectionIndex) const {
    if (sectionIndex < 0 || sectionIndex >= NumKeys()) {
        return nullptr;
    }
    return &m_keys[static_cast<std::size_t>(sectionIndex)];
}

namespace {

// The first KX_SETTINGS_FILE_MAX bytes of a regular file; false when it does not open
// or is no regular file.
bool readBounded(const std::string& path, std::string& content) {
    const int fd = kxOpenSettingsFile(path);
    if (fd < 0) {
        return false;
    }
    content.clear();
    char chunk[8192];
    while (content.size() < KX_SETTINGS_FILE_MAX) {
        // Capping each request at the room left keeps content from ever growing past the limit.
        const std::size_t wanted = std::min(sizeof chunk, KX_SETTINGS_FILE_MAX - content.size());
        const ssize_t got = ::read(fd, chunk, wanted);
        // A signal interrupted the read before any byte arrived; trying again avoids taking that
        // for the end of the file.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file and a read error both end the loop, and what was read so far still counts as
        // success.
        if (got <= 0) {
            break;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

// The next line of content from pos on, without its line feed; a line longer than
// DLINI_LINE_MAX characters is taken as several lines, as the profile readers do.
bool nextLine(const std::string& content, std::size_t& pos, std::string& line) {
    if (pos >= content.size()) {
        return false;
    }
    const std::size_t feed = content.find('\n', pos);
    const std::size_t end = feed == std::string::npos ? content.size() : feed;
    const std::size_t length = std::min(end - pos, DLINI_LINE_MAX);
    line.assign(content, pos, length);
    pos += length;
    // The line feed is skipped only when the piece reached it. After a cut at the length limit pos
    // stays within the line, and the next call returns the rest. With "ab\ncd" the first call
    // gives "ab" and leaves pos at 3.
    if (pos == feed) {
        ++pos;
    }
    return true;
}

}  // namespace

bool CIniFile::ReadFile() {
    std::string content;
    if (!readBounded(m_path, content)) {
        return false;
    }
    std::size_t pos = 0;
    std::string line;
    std::string section;  // current section name; empty before the first header
    bool headerSeen = false;
    while (nextLine(content, pos, line)) {
        // Lines ending in CR LF lose the CR here, so it does not end up in values; a line of CR
        // alone becomes empty and is skipped.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const unsigned char first = static_cast<unsigned char>(line.front());
        if (first > 127 || std::isprint(first) == 0) {
            // Once per file: standard output belongs to the program that loaded us.
            if (kxFirstReportOf("unprintable", m_path)) {
                // The byte is printed as a signed value: 0xEF (239) appears as -17.
                std::fprintf(stderr, "Failing on char %d\n",
                             static_cast<int>(static_cast<signed char>(first)));
            }
            return false;
        }
        // The leftmost of the four characters decides what the line is: "a=b;c" is an entry with
        // value "b;c", while ";a=b" is a comment. This pos is a place in the line and hides the
        // outer pos, which must keep its place in content.
        const std::string::size_type pos = line.find_first_of(";#[=");
        if (pos == std::string::npos) {
            continue;
        }
        switch (line[pos]) {
            case '[': {
                // Searching from the end lets a name contain brackets: "[a]b]" names the section
                // "a]b". Without a closing bracket the line is ignored and the current section
                // stays.
                const std::string::size_type close = line.rfind(']');
                if (close != std::string::npos && close > pos) {
                    section = line.substr(pos + 1, close - pos - 1);
                    AddKeyName(section);
                    headerSeen = true;
                }
                break;
            }
            case '=':
                // Nothing is trimmed, so "a = b" stores the name "a " and the value " b". Since
                // SetValue goes to the first section of that name, entries under a repeated header
                // join the earlier section, and a repeated entry replaces the earlier value.
                SetValue(section, line.substr(0, pos), line.substr(pos + 1), true);
                break;
            default: {  // ';' or '#'
                const std::string comment = line.substr(pos + 1);
                // Entries before any header create a section with an empty name, which FindKey
                // would find; headerSeen keeps comments from that part of the file with the
                // document instead.
                const long owner = headerSeen ? FindKey(section) : -1;
                if (owner == -1) {
                    m_comments.push_back(comment);
                } else {
                    m_keys[static_cast<std::size_t>(owner)].comments.push_back(comment);
                }
                break;
            }
        }
    }
    return !m_names.empty();
}
