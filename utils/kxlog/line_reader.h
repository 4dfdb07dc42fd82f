// Reads a log file line by line from a position, for the first read and for the
// live view. Any byte may occur; a line longer than kMaxLineBytes is cut there (the
// rest of it is skipped), so a file without newlines cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxlog {

constexpr std::size_t kMaxLineBytes = 16 * 1024;

class LineReader {
public:
    explicit LineReader(std::string path) : m_path(std::move(path)) {}

    const std::string& path() const { return m_path; }
    // The complete lines added since the last call. With atEnd, a last line without
    // its newline counts as complete too. A file that became shorter (emptied by the
    // weekly rotation) is read again from its start.
    std::vector<std::string> readNew(bool atEnd);

private:
    std::string m_path;
    std::uint64_t m_offset = 0;
    std::string m_partial;
    bool m_skipping = false;  // inside the cut-off rest of an over-long line
};

}  // namespace kxlog
