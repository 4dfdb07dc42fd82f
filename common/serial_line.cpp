#include "common/serial_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/serial_port_lock.h"

int kxOpenSerialDevice(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

KxSerialSetup kxSetUpSerialLine(int fd, termios& previous, int& error) {
    error = 0;
    // The line is ours alone, before any of its settings is touched: a second program
    // on it would mix its bytes into the exchange.
    if (kxLockSerialPort(fd) == KxPortLock::InUse) {
        error = EWOULDBLOCK;
        return KxSerialSetup::InUse;
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        error = errno;
        kxUnlockSerialPort(fd);
        return KxSerialSetup::ReadFailed;
    }
    previous = settings;

    // Raw bytes both ways: no translation, no dropped or marked characters,
    // so that every byte (a check byte of 0x0D included) arrives unchanged.
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    settings.c_cflag |= (CREAD | CLOCAL | CS8);
    settings.c_cflag &= ~(PARENB | CSTOPB | CRTSCTS);
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | INLCR | IGNCR | IGNBRK |
                          BRKINT | PARMRK | IGNPAR | IUCLC | IMAXBEL);
    settings.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    settings.c_oflag &= ~OPOST;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = errno;
        // tcsetattr fails only when it could make none of the changes; putting the
        // kept settings back makes sure of it.
        ::tcsetattr(fd, TCSANOW, &previous);
        kxUnlockSerialPort(fd);
        return KxSerialSetup::SetFailed;
    }
    ::tcflush(fd, TCIOFLUSH);
    return KxSerialSetup::Done;
}

void kxRestoreSerialLine(int fd, const termios& previous) {
    ::tcsetattr(fd, TCSANOW, &previous);
    ::tcflush(fd, TCIOFLUSH);
    kxUnlockSerialPort(fd);
}
