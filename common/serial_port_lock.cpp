/*
 * Claims a serial device for one program through two kernel mechanisms, and can name the process
 * that stands in the way. Locking and unlocking work on an open descriptor; the search for the
 * holder starts from a path and keeps nothing between calls. It asks the kernel's lock table first
 * and walks the open descriptors under /proc only when the table yields no pid. The answer is a
 * snapshot, since the holder may end while it is being put together.
 */
#include "common/serial_port_lock.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string processName(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// The name is looked up only now, so a process that has ended since it was found gives "process
// 1234" without a name.
std::string describeProcess(long pid) {
    const std::string name = processName(pid);
    return "process " + std::to_string(pid) + (name.empty() ? std::string() : " (" + name + ")");
}

// The holder of a whole-file lock on the device node, from the kernel's lock table:
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF" (pid, then the file system's
// device in hexadecimal and the inode). Waiters ("1: -> FLOCK ...") hold nothing.
long lockHolder(const struct stat& node) {
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, device;
        long pid = 0;
        // A waiter's line has the arrow where the kind would be and its other fields one place
        // further on, so this is tested before they are read.
        if (!(fields >> id >> kind) || kind == "->") {
            continue;
        }
        if (!(fields >> mode >> access >> pid >> device)) {
            continue;
        }
        unsigned int major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) {
            continue;
        }
        // The table names the file by the file system it lies on and its inode, hence st_dev here;
        // openerOf compares st_rdev, the terminal behind the node.
        if (makedev(major, minor) == node.st_dev &&
            inode == static_cast<unsigned long long>(node.st_ino) && pid > 0) {
            return pid;
        }
    }
    return 0;
}

// A process with the device open, found among the descriptors this process may read.
long openerOf(const struct stat& node) {
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        return 0;
    }
    long found = 0;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // A process directory's name is a number to its last character. This process is passed
        // over because it may have the device open itself.
        if (pid <= 0 || *end != '\0' || pid == self) {
            continue;
        }
        const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* descriptors = ::opendir(fdDir.c_str());
        if (descriptors == nullptr) {
            continue;
        }
        while (const dirent* fd = ::readdir(descriptors)) {
            struct stat target {};
            // stat follows the descriptor's link to what is open, so another node for the same
            // terminal matches too.
            if (fd->d_name[0] != '.' && ::stat((fdDir + "/" + fd->d_name).c_str(), &target) == 0 &&
                S_ISCHR(target.st_mode) && target.st_rdev == node.st_rdev) {
                found = pid;
                break;
            }
        }
        ::closedir(descriptors);
        if (found != 0) {
            break;
        }
    }
    ::closedir(processes);
    return found;
}

}  // namespace

KxPortLock kxLockSerialPort(int fd) {
    // Only EWOULDBLOCK refuses the device; after any other flock failure the exclusive mode is
    // still tried. The lock comes first so that a refused caller leaves the mode of a terminal in
    // use elsewhere alone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return KxPortLock::InUse;
    }
    ::ioctl(fd, TIOCEXCL);
    return KxPortLock::Taken;
}

void kxUnlockSerialPort(int fd) {
    ::ioctl(fd, TIOCNXCL);
}

std::string kxSerialPortHolder(const std::string& path) {
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0) {
        return std::string();
    }
    long pid = lockHolder(node);
    // st_rdev identifies a terminal only for a device node, so other files skip the descriptor
    // search.
    if (pid == 0 && S_ISCHR(node.st_mode)) {
        pid = openerOf(node);
    }
    return pid != 0 ? describeProcess(pid) : std::string();
}
