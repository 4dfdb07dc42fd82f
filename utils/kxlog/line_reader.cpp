/*
 * Returns the lines added to a file since the previous call. The offset, the unfinished last line
 * and the skipping state stay in the object, so a line written in two pieces comes out whole once
 * its newline arrives. A file that cannot be opened gives no lines and leaves the offset alone.
 */
#include "utils/kxlog/line_reader.h"

#include <sys/stat.h>

#include <cstdio>

namespace kxlog {

std::vector<std::string> LineReader::readNew(bool atEnd) {
    std::vector<std::string> lines;
    struct stat info {};
    if (::stat(m_path.c_str(), &info) != 0)
        return lines;
    // A file shorter than the offset was emptied, so reading restarts and the old partial line is
    // dropped.
    if (static_cast<std::uint64_t>(info.st_size) < m_offset) {
        m_offset = 0;
        m_partial.clear();
        m_skipping = false;
    }
    std::FILE* file = std::fopen(m_path.c_str(), "rb");
    if (!file)
        return lines;
    if (std::fseek(file, static_cast<long>(m_offset), SEEK_SET) != 0) {
        std::fclose(file);
        return lines;
    }
    char buffer[8192];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        m_offset += got;
        for (std::size_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (!m_partial.empty() && m_partial.back() == '\r')
                    m_partial.pop_back();
                // The newline closing an overlong line adds nothing, as its beginning was already
                // delivered; ordinary empty lines are kept.
                if (!m_skipping || !m_partial.empty())
                    lines.push_back(m_partial);
                m_partial.clear();
                m_skipping = false;
            } else if (m_skipping) {
                continue;
            } else if (m_partial.size() >= kMaxLineBytes) {
                lines.push_back(m_partial);
                m_partial.clear();
                m_skipping = true;
            } else {
                m_partial.push_back(c);
            }
        }
    }
    std::fclose(file);
    if (atEnd && !m_partial.empty()) {
        lines.push_back(m_partial);
        m_partial.clear();
    }
    return lines;
}

}  // namespace kxlog
