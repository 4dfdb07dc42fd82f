/*
 * Passes each event to up to four places: memory, an observer, a file and standard error. One
 * mutex is held for the whole delivery, so events from several threads reach them all in the same
 * order. Only the file and standard error get a time stamp.
 */
#include "sim/trace.h"

#include <utility>

#include "sim/sim_clock.h"

namespace kxsim {

Trace::~Trace() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

bool Trace::openFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Opened before the old file is closed, so a failure leaves the current trace running.
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        return false;
    }
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
    m_file = file;
    return true;
}

void Trace::event(const char* mark, const std::string& text) {
    const std::string body = std::string(mark) + " " + text;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_keep) {
        m_lines.push_back(body);
    }
    if (m_observer) {
        // Called with the mutex held: an observer that calls event, lines or setObserver would
        // block on it.
        m_observer(mark, text);
    }
    if (m_file == nullptr && !m_echo) {
        return;
    }
    const std::string line = wallNow().clock + " " + body + "\n";
    if (m_file != nullptr) {
        std::fputs(line.c_str(), m_file);
        std::fflush(m_file);
    }
    if (m_echo) {
        std::fputs(line.c_str(), stderr);
    }
}

void Trace::setObserver(Observer observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

std::vector<std::string> Trace::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

void Trace::clearLines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

}  // namespace kxsim
