#include "driver/driver_pipes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int g_hSendEvent[2] = {-1, -1};
int g_hExitEvent[2] = {-1, -1};
int g_hLoggedInEvent[2] = {-1, -1};
int g_hLoggedOutEvent[2] = {-1, -1};
int g_hReceivedMessageEvent[2] = {-1, -1};
int g_hExitAPIEvent[2] = {-1, -1};

bool createSignalPipe(int (&pipe)[2]) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe[READ] = pipe[WRITE] = -1;
        return false;
    }
    pipe[READ] = fds[0];
    pipe[WRITE] = fds[1];
    return true;
}

void closeSignalPipe(int (&pipe)[2]) {
    for (int& fd : pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

bool writeSignal(const int (&pipe)[2], char signal) {
    if (pipe[WRITE] < 0) {
        return false;
    }
    for (;;) {
        const ssize_t n = ::write(pipe[WRITE], &signal, 1);
        if (n == 1) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && errno == EAGAIN;
    }
}
