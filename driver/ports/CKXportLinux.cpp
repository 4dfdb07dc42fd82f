// Operations common to both ports: reading and writing with their retries,
// the control-byte senders, readByte, the wait for port data and pipe signals,
// and the choice of the port kind.
#include "driver/ports/CKXportLinux.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "driver/KXLogg.h"
#include "driver/driver_pipes.h"
#include "driver/ports/CRs232Linux.h"
#include "driver/ports/CTcpLinux.h"

using namespace kxdriver;

namespace {

// An attempt makes at most two raw calls, so one readComm or writeComm ends after ten of them at
// the latest. There is no pause between attempts.
constexpr int kAttempts = 5;

}  // namespace

// Tests the gone flag besides the descriptor, because a descriptor stays open after its device has
// gone, until closeDevice is called.
bool CKXportLinux::usable(const char* operation) {
    if (pollDescriptor() < 0 || m_bDeviceGone) {
        KXLogg::LogMessage(
            std::string(closedPortLogName()) + "::" + operation + ": Port is not open!", KXERROR,
            KXLOG);
        return false;
    }
    return true;
}

// A result of 0 changes nothing, which leaves the caller free to try again. Only a negative result
// ends the retry loops, through m_bDeviceGone.
void CKXportLinux::addMoved(int moved, int& total) {
    if (moved > 0) {
        total += moved;
    } else if (moved < 0) {
        markDeviceGone();
    }
}

bool CKXportLinux::writeComm(const unsigned char* lpBuffer, int nNrBytesToWrite,
                             int& nNrBytesWritten) {
    nNrBytesWritten = 0;
    if (!usable("writeComm")) {
        return false;
    }
    const std::string name = className();
    // The running total is also the offset of the next write. If 4 of 10 bytes went out, the next
    // call starts at lpBuffer + 4 and offers 6, so no byte is sent twice.
    auto writeRest = [&]() {
        addMoved(rawWrite(lpBuffer + nNrBytesWritten, nNrBytesToWrite - nNrBytesWritten),
                 nNrBytesWritten);
    };
    for (int attempt = 1;
         attempt <= kAttempts && nNrBytesWritten < nNrBytesToWrite && !m_bDeviceGone; ++attempt) {
        writeRest();
        if (nNrBytesWritten < nNrBytesToWrite) {
            KXLogg::LogMessage(name + "::writeComm: Bytes written " +
                                   std::to_string(nNrBytesWritten) + " (out of " +
                                   std::to_string(nNrBytesToWrite) + ")!",
                               COM2KX, KXLOG);
            writeRest();
            if (nNrBytesWritten == nNrBytesToWrite) {
                KXLogg::LogMessage(name + "::writeComm: All bytes written in second attempt",
                                   COM2KX, KXLOG);
            }
        }
        // An attempt counts as failed when bytes are still left, but what it wrote stays counted
        // and the next attempt goes on from there.
        if (nNrBytesWritten < nNrBytesToWrite) {
            KXLogg::LogMessage(
                name + "::writeComm: Attempt " + std::to_string(attempt) + " failed!", KXERROR,
                KXLOG);
        }
    }
    // The same byte-level record from either port (LogProtocol=1).
    KXLogg::LogProtocolBytes(lpBuffer, static_cast<std::size_t>(nNrBytesWritten), COM2KX);
    // On false, nNrBytesWritten still tells how many bytes left. A request for 0 bytes skips the
    // loop and succeeds.
    return nNrBytesWritten == nNrBytesToWrite;
}

// A short read returns false without an error line, since finding fewer bytes than wanted is
// normal on a port that does not wait. Callers that can use a part look at nNrBytesRead, which is
// valid either way.
bool CKXportLinux::readComm(unsigned char* lpBuffer, int nNrBytesToRead, int& nNrBytesRead) {
    nNrBytesRead = 0;
    if (!usable("readComm")) {
        return false;
    }
    auto readRest = [&]() {
        addMoved(rawRead(lpBuffer + nNrBytesRead, nNrBytesToRead - nNrBytesRead), nNrBytesRead);
    };
    for (int attempt = 1; attempt <= kAttempts && nNrBytesRead < nNrBytesToRead && !m_bDeviceGone;
         ++attempt) {
        readRest();
        // The second read is skipped once the first has found the device gone.
        if (nNrBytesRead < nNrBytesToRead && !m_bDeviceGone) {
            readRest();
        }
    }
    KXLogg::LogProtocolBytes(lpBuffer, static_cast<std::size_t>(nNrBytesRead), KX2COM);
    return nNrBytesRead == nNrBytesToRead;
}

bool CKXportLinux::isPortClosed() {
    if (pollDescriptor() < 0 || m_bDeviceGone) {
        KXLogg::LogMessage(std::string(className()) + "::isPortClosed: Port is closed", KXDEBUG,
                           KXLOG);
        return true;
    }
    return false;
}

int CKXportLinux::getNoInQueue() {
    const int fd = pollDescriptor();
    if (fd < 0) {
        return 0;
    }
    int waiting = 0;
    // FIONREAD gives the number of bytes that can be read at once. A failing query counts as an
    // empty queue, which ends the loops that drain the port.
    if (::ioctl(fd, FIONREAD, &waiting) != 0) {
        return 0;
    }
    return waiting;
}

bool CKXportLinux::readByte(bool bReadUntilEmpty, unsigned char& byte) {
    int nRead = 0;
    if (!readComm(&byte, 1, nRead) || nRead != 1) {
        return false;
    }
    if (bReadUntilEmpty) {
        unsigned char dropped[64];
        // The limit covers the dropped bytes only, not the one returned. With 5000 bytes waiting
        // behind it, 64 blocks of 64 bytes are dropped (4096) and 904 stay on the port.
        int left = KX_DROP_LIMIT;
        for (int waiting = getNoInQueue(); waiting > 0 && left > 0; waiting = getNoInQueue()) {
            int chunk = waiting < left ? waiting : left;
            if (chunk > static_cast<int>(sizeof(dropped))) {
                chunk = static_cast<int>(sizeof(dropped));
            }
            int nDropped = 0;
            readComm(dropped, chunk, nDropped);
            // Bytes were reported but none could be read. Without this exit `left` would not
            // shrink and the loop could go on without end.
            if (nDropped <= 0) {
                break;
            }
            left -= nDropped;
        }
    }
    // The byte asked for was read before the drop began, so a drop that stopped early does not
    // make the call fail.
    return true;
}

bool CKXportLinux::sendControlByte(unsigned char byte, const char* operation) {
    int nWritten = 0;
    if (!writeComm(&byte, 1, nWritten) || nWritten != 1) {
        KXLogg::LogMessage(std::string(className()) + "::" + operation + ": Failed to send",
                           KXERROR, KXLOG);
        return false;
    }
    return true;
}

bool CKXportLinux::sendNAK() {
    // Output still queued is discarded first, so the control byte does not go out behind older
    // bytes. On the TCP port this flush does nothing.
    serialFlushTx();
    return sendControlByte(NAK, "sendNAK");
}

bool CKXportLinux::sendACK() {
    std::this_thread::yield();
    serialFlushTx();
    return sendControlByte(ACK, "sendACK");
}

bool CKXportLinux::sendEOT() {
    std::this_thread::yield();
    serialFlushTx();
    return sendControlByte(EOT, "sendEOT");
}

bool CKXportLinux::sendENQ() {
    std::this_thread::yield();
    logSendENQStep("KxRs232::sendENQ: reading byte...");
    // Input from before the enquiry must not be taken for its answer. Reading it away matters most
    // on TCP, where serialFlushTxRx below does nothing; on the serial port that flush also clears
    // what is left.
    if (getNoInQueue() > 0) {
        unsigned char dropped = 0;
        readByte(true, dropped);
    }
    logSendENQStep("KxRs232::sendENQ: flushing...");
    // Has to come before the ENQ is written: a later flush could discard the ENQ itself or the
    // device's answer to it.
    serialFlushTxRx();
    logSendENQStep("KxRs232::sendENQ: calling writeComm(ENQ)");
    return sendControlByte(ENQ, "sendENQ");
}

namespace {

// Takes one signal byte out of a pipe; false when there was none.
bool takeSignal(int fd) {
    unsigned char byte = 0;
    for (;;) {
        // Takes a single byte, so two signals written to a pipe give two events. End of file or an
        // error other than EINTR counts as no signal.
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

}  // namespace

// Reports one event per call, in the order port, exit, send. When several are ready, the pipes are
// left unread and their signals show up in a later call, so a busy port can hold them back.
Event CKXportLinux::waitForMultipleEvents(bool bWaitSend, unsigned long /*dwWaitFlags*/,
                                          int nMilliseconds) {
    const int portFd = pollDescriptor();
    if (portFd < 0 || isPortClosed()) {
        logWaitFailure(
            "CRs232Linux.waitForMultipleEvents: Invalid port handle, returning EVENT_ERROR");
        return EVENT_ERROR;
    }
    const int exitFd = signalReadEnd(g_hExitEvent);
    const int sendFd = signalReadEnd(g_hSendEvent);
    // poll skips an entry with a negative descriptor and leaves its revents 0. Without bWaitSend
    // the send pipe is therefore left out while the indexes below stay the same.
    pollfd fds[3] = {
        {portFd, POLLIN, 0}, {exitFd, POLLIN, 0}, {bWaitSend ? sendFd : -1, POLLIN, 0}};
    int rc = 0;
    do {
        // A negative time is turned into 0, an immediate check, because poll would take it as a
        // wait without limit.
        rc = ::poll(fds, 3, nMilliseconds < 0 ? 0 : nMilliseconds);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        logWaitFailure("CRs232Linux.waitForMultipleEvents: select failed, returning EVENT_ERROR");
        return EVENT_ERROR;
    }
    if (rc == 0) {
        return TIMEOUT_EVENT;
    }
    // Bytes that arrived before the hang-up are still delivered: while some are waiting, this test
    // fails and PORT_EVENT below lets the caller read them. Only an empty queue ends the port.
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && getNoInQueue() == 0) {
        // The other side has gone and no data is left: the port is closed
        // from now on, so nobody spins on an always-ready descriptor.
        markDeviceGone();
        return EVENT_ERROR;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        return PORT_EVENT;
    }
    if ((fds[1].revents & POLLIN) && takeSignal(exitFd)) {
        return EXIT_EVENT;
    }
    if (bWaitSend && (fds[2].revents & POLLIN) && takeSignal(sendFd)) {
        return SEND_EVENT;
    }
    // Reached when poll reported something that gave no event, such as a signal pipe with an error
    // but no byte to take.
    logWaitFailure(
        "CRs232Linux.waitForMultipleEvents: select ok, but unknown event, returning EVENT_ERROR");
    return EVENT_ERROR;
}

std::string CKXportLinux::resolvePortName(const char* portname, const char* fallback,
                                          const char** origin) {
    const char* name = fallback;
    const char* from = "default";
    // Tests for null, not for emptiness: an empty parameter or an empty KOVANTRIX is used as it
    // stands and does not fall back to the next choice.
    if (portname) {
        name = portname;
        from = "parameter";
    } else if (const char* env = std::getenv("KOVANTRIX")) {
        name = env;
        from = "enviroment";
    }
    // The caller gets a pointer to a string literal, which stays valid and must not be freed.
    if (origin) {
        *origin = from;
    }
    return name;
}

// Creates the port but does not open it. openDevice resolves the name again, so it needs the same
// portname to reach the endpoint the kind was chosen for.
std::unique_ptr<CKXportLinux> CKXportLinux::getDevice(const char* portname) {
    const char* origin = nullptr;
    const std::string name = resolvePortName(portname, "/dev/ttyS0", &origin);
    // "localhost:2101" gives a TCP port, "/dev/ttyS0" a serial one. With neither a parameter nor
    // KOVANTRIX the serial fallback decides, so the TCP default endpoint is not used on this path.
    const bool tcp = name.find(':') != std::string::npos;
    KXLogg::LogMessage(std::string("CKXportLinux::getDevice: Selected ") + (tcp ? "TCP" : "RS232") +
                           " from portname: \"" + name + "\" from " + origin,
                       KXCONFIG, KXLOG);
    if (tcp) {
        return std::make_unique<CTcpLinux>();
    }
    return std::make_unique<CRs232Linux>();
}
