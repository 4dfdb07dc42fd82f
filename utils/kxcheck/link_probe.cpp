/*
 * Opens a serial line or TCP connection, sends ENQ until an ACK comes back or the attempts run
 * out, and records the outcome in PortFacts and LinkFacts. open() either leaves a connected
 * descriptor in m_fd or returns false with an error text, in many cases with a hint. For a serial
 * line it also saves the old settings in m_saved, which close() puts back. checkLink() and
 * serialHardwareMissing() use that descriptor, with m_serial choosing between serial and socket
 * handling, so open() has to succeed first.
 */
#include "utils/kxcheck/link_probe.h"

#include <arpa/inet.h>
#include <grp.h>
#include <linux/serial.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/link_control.h"
#include "common/serial_line.h"
#include "common/serial_port_lock.h"

namespace kxcheck {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is used so that a change of the system time cannot distort a round trip or a
// deadline.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Never below 0, because poll() takes a negative timeout as waiting without limit.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// The effective group is compared separately because getgroups() need not include it.
bool inGroup(gid_t gid) {
    if (getegid() == gid) {
        return true;
    }
    // A size of 0 asks only for the number of groups, which then sizes the vector.
    const int count = getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) {
            return true;
        }
    }
    return false;
}

// Goes by the effective user, the one whose rights decide the open. The last resort is the literal
// "$USER", which a shell expands when the hint's command is pasted.
std::string userName() {
    if (const passwd* entry = getpwuid(geteuid())) {
        return entry->pw_name;
    }
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "$USER";
}

// The termios speed constants are codes and need not equal the baud rate. A speed not listed gives
// 0, which describeLine() shows as "unusual".
unsigned speedValue(speed_t speed) {
    switch (speed) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return 0;
    }
}

// Another program holds the serial line (the driver and kxcheck take it
// exclusively): say who, where that can be known.
void portInUse(const std::string& path, PortFacts& port) {
    const std::string holder = kxSerialPortHolder(path);
    port.inUse = true;
    port.error = "port in use by " + (holder.empty() ? std::string("another program") : holder);
    port.hint =
        "a serial port serves one program at a time: stop the program that holds it (the "
        "cash register) and try again";
}

}  // namespace

// Reads the settings back from the descriptor, so the text shows what is in force and not what was
// asked for, for example "9600 baud, 8N1, no flow control".
std::string describeLine(int fd) {
    termios line{};
    if (tcgetattr(fd, &line) != 0) {
        return "line settings unreadable (" + errnoText(errno) + ")";
    }
    const unsigned speed = speedValue(cfgetospeed(&line));
    int bits = 8;
    switch (line.c_cflag & CSIZE) {
        case CS5:
            bits = 5;
            break;
        case CS6:
            bits = 6;
            break;
        case CS7:
            bits = 7;
            break;
        default:
            bits = 8;
            break;
    }
    // PARODD has a meaning only while PARENB is set, so it is looked at second.
    const char parity = (line.c_cflag & PARENB) ? ((line.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    const int stops = (line.c_cflag & CSTOPB) ? 2 : 1;
    std::string flow;
    if (line.c_cflag & CRTSCTS) {
        flow = "hardware flow control";
    }
    if (line.c_iflag & (IXON | IXOFF)) {
        flow += flow.empty() ? "software flow control" : " and software flow control";
    }
    char text[96];
    // The longest result is 66 characters, so the buffer holds it. The temporary string from
    // to_string lives until the call ends, which keeps its c_str() valid.
    std::snprintf(text, sizeof text, "%s baud, %d%c%d, %s",
                  speed != 0 ? std::to_string(speed).c_str() : "unusual", bits, parity, stops,
                  flow.empty() ? "no flow control" : flow.c_str());
    return text;
}

std::string permissionHint(const std::string& path) {
    struct stat info {};
    // Without the file's data its group is unknown, so the hint falls back on dialout.
    if (stat(path.c_str(), &info) != 0) {
        return "add the user to the dialout group: sudo usermod -aG dialout " + userName() +
               ", then log out and in again";
    }
    const group* owner = getgrgid(info.st_gid);
    const std::string groupName = owner != nullptr ? owner->gr_name : std::to_string(info.st_gid);
    // Joining the group again would not help a user who is already in it, so this hint points at
    // the mode bits instead.
    if (inGroup(info.st_gid)) {
        char mode[8];
        // The mask drops the file type bits: a character device with mode 020600 shows as "0600".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return "the user is in the port's group " + groupName + ", but the port's mode " + mode +
               " does not let the group read and write it; fix the permissions (ls -l " + path +
               "), for example with a udev rule giving group " + groupName + " rw";
    }
    return "the port belongs to group " + groupName +
           (groupName == "dialout" ? std::string() : std::string(" (usually dialout)")) +
           ": sudo usermod -aG " + groupName + " " + userName() + ", then log out and in again";
}

LinkProbe::~LinkProbe() {
    close();
}

// Lets go of a port still held from an earlier call, and fills in name and origin before trying,
// so that a failed open is reported with them too.
bool LinkProbe::open(const PortTarget& target, const ProbeLimits& limits, PortFacts& port) {
    close();
    port.name = target.name;
    port.origin = target.origin;
    port.tcp = target.tcp;
    port.opened =
        target.tcp ? openTcp(target, limits.connectMs, port) : openSerial(target.name, port);
    return port.opened;
}

bool LinkProbe::openSerial(const std::string& path, PortFacts& port) {
    const int fd = kxOpenSerialDevice(path);
    if (fd < 0) {
        // Kept at once, because later calls may change errno.
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            port.permissionDenied = true;
            port.error = "no permission to open it (" + errnoText(error) + ")";
            port.hint = permissionHint(path);
        } else if (error == ENOENT) {
            port.error = "no such device (" + errnoText(error) + ")";
            port.hint = "check the name; kxcheck --scan lists the serial ports that answer";
        } else if (error == EBUSY) {
            portInUse(path, port);
        } else {
            port.error = errnoText(error);
        }
        return false;
    }
    // The termios calls below work only on terminals, so a regular file or other device is turned
    // away here.
    if (!isatty(fd)) {
        ::close(fd);
        port.error = "not a serial line";
        port.hint = "give the serial device of the cash device, or HOST:PORT for TCP";
        return false;
    }
    // Taken and set as the driver takes and sets it, before anything is sent: the
    // cash register's exchange must not get our bytes.
    int error = 0;
    switch (kxSetUpSerialLine(fd, m_saved, error)) {
        case KxSerialSetup::Done:
            break;
        case KxSerialSetup::InUse:
            ::close(fd);
            portInUse(path, port);
            return false;
        case KxSerialSetup::ReadFailed:
            ::close(fd);
            port.error = "cannot read the line settings (" + errnoText(error) + ")";
            return false;
        case KxSerialSetup::SetFailed:
            ::close(fd);
            port.error = "cannot set the line to 9600 baud 8N1 (" + errnoText(error) + ")";
            return false;
    }
    // Set only after the setup succeeded, so close() never restores settings that were not saved.
    // The failing branches above close fd themselves.
    m_fd = fd;
    m_serial = true;
    port.settings = describeLine(fd);
    return true;
}

bool LinkProbe::openTcp(const PortTarget& target, int timeoutMs, PortFacts& port) {
    if (target.host.empty() || target.port <= 0 || target.port > 65535) {
        port.error = "not a HOST:PORT endpoint";
        return false;
    }
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what lets the first result be copied into a sockaddr_in
    // below.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup =
        getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &found);
    if (lookup != 0 || found == nullptr) {
        port.error = "host name not found (" + std::string(gai_strerror(lookup)) + ")";
        return false;
    }
    sockaddr_in address{};
    // Copied out because freeaddrinfo() releases the list; only the first address found is tried.
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);

    // Non-blocking, so that connect() returns at once and poll() can limit the wait to timeoutMs.
    // The socket stays that way, which lets the reading loop in dropInput() end when no bytes are
    // left.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        port.error = "cannot create a socket (" + errnoText(errno) + ")";
        return false;
    }
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result != 0 && errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        result = poll(&wait, 1, timeoutMs);
        if (result == 0) {
            ::close(fd);
            port.error = "no answer to the connection within " + std::to_string(timeoutMs) + " ms";
            port.hint = "check the address, the network and that the converter is switched on";
            return false;
        }
        // A socket also turns writable when the attempt failed, so SO_ERROR gives the real
        // outcome. It is put into errno for the common failure branch below.
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        errno = error;
        result = error == 0 ? 0 : -1;
    }
    if (result != 0) {
        // Saved before the descriptor is closed, since closing may change errno.
        const int error = errno;
        ::close(fd);
        port.error = "cannot connect (" + errnoText(error) + ")";
        if (error == ECONNREFUSED) {
            port.hint =
                "nothing listens on that port: check the number and that the device or "
                "converter is switched on";
        }
        return false;
    }
    m_fd = fd;
    m_serial = false;
    char peer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, peer, sizeof peer);
    port.settings = "connected to " + std::string(peer) + ":" + std::to_string(target.port);
    return true;
}

// Linux can offer a serial name with no chip behind it; the driver then reports the type
// PORT_UNKNOWN. False means either that hardware was found or that it cannot be told.
bool LinkProbe::serialHardwareMissing() const {
    if (m_fd < 0 || !m_serial) {
        return false;
    }
    serial_struct info{};
    if (ioctl(m_fd, TIOCGSERIAL, &info) != 0) {
        return false;  // not a UART driver (USB adapter, pseudo-terminal): cannot tell
    }
    return info.type == PORT_UNKNOWN;
}

// Tries up to five times, with waits of at most 20 ms that add up to 100 ms. True means that the
// system accepted the byte, not that the device has received it.
bool LinkProbe::writeByte(unsigned char byte) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the program.
        const ssize_t written =
            m_serial ? ::write(m_fd, &byte, 1) : send(m_fd, &byte, 1, MSG_NOSIGNAL);
        if (written == 1) {
            return true;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        pollfd wait{m_fd, POLLOUT, 0};
        poll(&wait, 1, 20);
    }
    return false;
}

// Discards old bytes before an enquiry, so that a late ACK is not taken as the answer to the next
// ENQ. tcflush() works only on terminals, so a socket is emptied by reading.
void LinkProbe::dropInput() {
    if (m_serial) {
        tcflush(m_fd, TCIFLUSH);
    }
    unsigned char buffer[256];
    while (::read(m_fd, buffer, sizeof buffer) > 0) {
    }
}

void LinkProbe::checkLink(const ProbeLimits& limits, LinkFacts& link) {
    link.tried = true;
    if (m_fd < 0) {
        return;
    }
    for (int attempt = 0; attempt < limits.enquiries && !link.answered; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(limits.retryMs));
        }
        dropInput();
        const Clock::time_point sent = Clock::now();
        // An enquiry that could not be written is not counted, and the remaining attempts are
        // dropped.
        if (!writeByte(ENQ)) {
            return;
        }
        ++link.enquiries;
        // Counted from the sending, so other bytes do not extend the wait: with a replyMs of 500,
        // a stray byte after 200 ms leaves 300 ms.
        const Clock::time_point deadline = sent + std::chrono::milliseconds(limits.replyMs);
        bool closed = false;
        while (!link.answered && !closed) {
            const int wait = remainingMs(deadline);
            pollfd ready{m_fd, POLLIN, 0};
            if (poll(&ready, 1, wait) <= 0) {
                break;
            }
            unsigned char buffer[64];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) {
                // A TCP peer that closed, or a serial line that reports nothing more.
                closed = !m_serial && got == 0;
                // Ends the loop when poll() keeps reporting the descriptor ready but reading
                // yields nothing up to the deadline.
                if (!closed && remainingMs(deadline) == 0) {
                    break;
                }
                if (m_serial) {
                    // Keeps such a serial line from turning the loop into a busy one.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                continue;
            }
            // The whole buffer is gone through even after an ACK, so an ENQ that arrived in the
            // same read is still noted.
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] == ACK) {
                    link.answered = true;
                    link.roundTripMs = millisecondsSince(sent);
                } else if (buffer[i] == ENQ) {
                    link.deviceEnquired = true;
                }
            }
        }
        // The line goes back to the device: after an ACK it expects a frame or EOT,
        // after a collision the host gives way with EOT as well.
        writeByte(EOT);
        // A closed connection cannot answer another enquiry.
        if (closed) {
            return;
        }
    }
}

// Does nothing when no port is held, so open() and the destructor can both call it
// unconditionally.
void LinkProbe::close() {
    if (m_fd < 0) {
        return;
    }
    if (m_serial) {
        // Lets the last EOT leave before the old settings return; otherwise it could go out at a
        // different speed. Both steps need the descriptor, so they come before it is closed.
        tcdrain(m_fd);
        kxRestoreSerialLine(m_fd, m_saved);
    } else {
        shutdown(m_fd, SHUT_RDWR);
    }
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace kxcheck
