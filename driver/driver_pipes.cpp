/*
 * Sets up and signals the pipes that carry one-byte wake-ups between the driver's threads.
 * publishSignalPipes exposes an opened set through global pointers, which callers pass to
 * signalReadEnd and writeSignal. Both accept null, so callers need no check of their own while
 * nothing is published.
 */
#include "driver/driver_pipes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

const SignalPipe* g_hSendEvent = nullptr;
const SignalPipe* g_hExitEvent = nullptr;
const SignalPipe* g_hLoggedInEvent = nullptr;
const SignalPipe* g_hLoggedOutEvent = nullptr;
const SignalPipe* g_hReceivedMessageEvent = nullptr;
const SignalPipe* g_hExitAPIEvent = nullptr;

bool SignalPipe::open() {
    close();
    int fds[2] = {-1, -1};
    // The new descriptors land in fds first, so a failed pipe2 leaves m_fds at the -1 that close()
    // set.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    m_fds[READ] = fds[0];
    m_fds[WRITE] = fds[1];
    return true;
}

void SignalPipe::close() {
    for (int& fd : m_fds) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

bool SignalPipe::write(char signal) const {
    if (m_fds[WRITE] < 0) {
        return false;
    }
    for (;;) {
        const ssize_t n = ::write(m_fds[WRITE], &signal, 1);
        if (n == 1) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN means the pipe is full, so the reader already has a wake-up waiting; other errors
        // give false.
        return n < 0 && errno == EAGAIN;
    }
}

void publishSignalPipes(const DriverPipes* pipes) {
    g_hSendEvent = pipes ? &pipes->send : nullptr;
    g_hExitEvent = pipes ? &pipes->exit : nullptr;
    g_hLoggedInEvent = pipes ? &pipes->loggedIn : nullptr;
    g_hLoggedOutEvent = pipes ? &pipes->loggedOut : nullptr;
    g_hReceivedMessageEvent = pipes ? &pipes->receivedMessage : nullptr;
    g_hExitAPIEvent = pipes ? &pipes->exitAPI : nullptr;
}

int signalReadEnd(const SignalPipe* pipe) {
    return pipe ? pipe->readEnd() : -1;
}

bool writeSignal(const SignalPipe* pipe, char signal) {
    return pipe && pipe->write(signal);
}
