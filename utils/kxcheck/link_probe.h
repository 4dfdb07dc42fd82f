// The link check: open the port the way the driver does (a serial line with the
// driver's own set-up, common/serial_line.h: 9600 baud, 8 data bits, no parity, one
// stop bit, no flow control, raw; or a TCP connection), send one enquiry (ENQ) and
// wait for the device's acknowledgement (ACK), then give the line back with EOT and
// close. Nothing else is sent, so the device's state is left as it was. The serial
// line's former settings are put back at the close.
#pragma once

#include <termios.h>

#include <string>

#include "utils/kxcheck/check_result.h"
#include "utils/kxcheck/port_target.h"

namespace kxcheck {

struct ProbeLimits {
    int connectMs = 3000;  // TCP connection attempt
    int enquiries = 3;     // enquiries before giving up
    int replyMs = 250;     // wait for the answer to one enquiry (the driver's limit)
    int retryMs = 100;     // pause before the next enquiry (as the driver)
};

class LinkProbe {
public:
    LinkProbe() = default;
    ~LinkProbe();  // close()
    LinkProbe(const LinkProbe&) = delete;
    LinkProbe& operator=(const LinkProbe&) = delete;

    // Opens the target; fills port.opened, settings, error, permissionDenied and hint.
    bool open(const PortTarget& target, const ProbeLimits& limits, PortFacts& port);
    // True when the open serial device has no hardware behind it (a /dev/ttyS name of
    // a UART that is not fitted).
    bool serialHardwareMissing() const;
    // Sends the enquiries; fills link.
    void checkLink(const ProbeLimits& limits, LinkFacts& link);
    // Restores a serial line's settings and closes.
    void close();

private:
    bool openSerial(const std::string& path, PortFacts& port);
    bool openTcp(const PortTarget& target, int timeoutMs, PortFacts& port);
    bool writeByte(unsigned char byte);
    void dropInput();

    int m_fd = -1;
    bool m_serial = false;
    termios m_saved{};
};

// The line settings of an open serial descriptor, as "9600 baud, 8N1, no flow
// control".
std::string describeLine(int fd);

// What to do when a device file cannot be opened for lack of permission.
std::string permissionHint(const std::string& path);

}  // namespace kxcheck
