// The host end of a DeviceLink in process: what the device writes is collected, the
// time is a clock of the test's own, and the trace is kept in memory. A fixture
// derives from LinkHost<::testing::Test> or LinkHost<::testing::TestWithParam<...>>.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "sim/device_link.h"
#include "sim/sim_clock.h"
#include "sim/trace.h"

namespace kxsim {

template <class Base>
class LinkHost : public Base {
protected:
    LinkHost() {
        m_trace.keepInMemory(true);
        make(LinkConfig());
    }

    // A new link with this configuration in place of the one there is.
    void make(const LinkConfig& config) {
        m_link = std::make_unique<DeviceLink>(
            config, m_trace, [this](const std::string& bytes) { m_written += bytes; });
    }

    // Lets ms pass, running the link's timers when they are due.
    void passTime(int ms) {
        const Millis until = m_now + ms;
        for (Millis next = m_link->nextDeadline(); next >= 0 && next <= until;
             next = m_link->nextDeadline()) {
            m_now = std::max(m_now, next);
            m_link->advance(m_now);
        }
        m_now = until;
        m_link->advance(m_now);
    }

    // What the device wrote since the last take.
    std::string take() {
        std::string written;
        written.swap(m_written);
        return written;
    }

    // True when a line of the trace holds the text.
    bool traced(const std::string& text) const {
        for (const auto& line : m_trace.lines()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    Trace m_trace;
    std::unique_ptr<DeviceLink> m_link;
    std::string m_written;
    Millis m_now = 50000;
};

}  // namespace kxsim
