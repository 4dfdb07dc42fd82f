// The callbacks' events in the order they came, kept for a test thread that waits
// for one of them. Callbacks add from the library's threads; the test reads a copy
// or waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace kxtest {

template <typename Event>
class EventLog {
public:
    void add(Event event) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }

    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }

    // Waits until an event from index `from` on satisfies pred; false when timeoutMs
    // ran out first.
    bool waitFor(const std::function<bool(const Event&)>& pred, int timeoutMs,
                 std::size_t from = 0) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (std::size_t i = from; i < m_events.size(); ++i) {
                if (pred(m_events[i])) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;  // an event was added
    std::vector<Event> m_events;                // guarded by m_mutex
};

}  // namespace kxtest
