#include "common/CIniFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

CIniFile::CIniFile(const std::string& iniPath) : m_path(iniPath) {}

std::string CIniFile::CheckCase(std::string text) const {
    if (m_caseInsensitive) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return text;
}

long CIniFile::FindKey(const std::string& section) const {
    const std::string wanted = CheckCase(section);
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (CheckCase(m_names[i]) == wanted) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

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

const CIniFile::key* CIniFile::Section(long sectionIndex) const {
    if (sectionIndex < 0 || sectionIndex >= NumKeys()) {
        return nullptr;
    }
    return &m_keys[static_cast<std::size_t>(sectionIndex)];
}

bool CIniFile::ReadFile() {
    std::ifstream in(m_path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    std::string line;
    std::string section;  // current section name; empty before the first header
    bool headerSeen = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const unsigned char first = static_cast<unsigned char>(line.front());
        if (first > 127 || std::isprint(first) == 0) {
            std::printf("Failing on char %d\n", static_cast<int>(static_cast<signed char>(first)));
            std::fflush(stdout);
            return false;
        }
        const std::string::size_type pos = line.find_first_of(";#[=");
        if (pos == std::string::npos) {
            continue;
        }
        switch (line[pos]) {
            case '[': {
                const std::string::size_type close = line.rfind(']');
                if (close != std::string::npos && close > pos) {
                    section = line.substr(pos + 1, close - pos - 1);
                    AddKeyName(section);
                    headerSeen = true;
                }
                break;
            }
            case '=':
                SetValue(section, line.substr(0, pos), line.substr(pos + 1), true);
                break;
            default: {  // ';' or '#'
                const std::string comment = line.substr(pos + 1);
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
