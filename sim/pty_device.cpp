/*
 * Creates a pseudo-terminal pair, keeps both ends open and can publish the slave under a symbolic
 * link. A failing step in open() fills the error text and calls close(), which releases whatever
 * was already made. The destructor ends the same way.
 */
#include "sim/pty_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kxsim {

PtyDevice::~PtyDevice() {
    close();
}

// Works on a half-opened pair and when called again: each part is checked first and its member
// reset once released.
void PtyDevice::close() {
    if (!m_linkPath.empty()) {
        // Remove the link only while it still points to this pty.
        char target[512] = {};
        const ssize_t length = readlink(m_linkPath.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == m_slavePath) {
            unlink(m_linkPath.c_str());
        }
        m_linkPath.clear();
    }
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

bool PtyDevice::open(const std::string& linkPath, std::string& error) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        // The text is built before close(), whose own calls may change errno.
        error = std::string("pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    char name[256] = {};
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        close();
        return false;
    }
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        error = "open " + m_slavePath + ": " + std::strerror(errno);
        close();
        return false;
    }
    termios settings{};
    if (tcgetattr(m_slave, &settings) == 0) {
        cfmakeraw(&settings);
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        tcsetattr(m_slave, TCSANOW, &settings);
    }
    // Non-blocking, so a read without data or a write to a full pty returns EAGAIN instead of
    // stalling the caller.
    const int flags = fcntl(m_master, F_GETFL);
    fcntl(m_master, F_SETFL, flags | O_NONBLOCK);

    if (!linkPath.empty()) {
        struct stat existing {};
        // lstat looks at the link itself, so a link whose target is gone is found and replaced
        // too.
        if (lstat(linkPath.c_str(), &existing) == 0) {
            if (!S_ISLNK(existing.st_mode)) {
                error = linkPath + " exists and is not a symbolic link";
                close();
                return false;
            }
            unlink(linkPath.c_str());
        }
        if (symlink(m_slavePath.c_str(), linkPath.c_str()) != 0) {
            error = "symlink " + linkPath + ": " + std::strerror(errno);
            close();
            return false;
        }
        // Recorded only after symlink() succeeds, so close() leaves alone a path this object did
        // not link.
        m_linkPath = linkPath;
    }
    return true;
}

}  // namespace kxsim
