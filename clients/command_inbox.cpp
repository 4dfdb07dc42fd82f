#include "clients/command_inbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

// A command file is a line of text; more than this is never needed.
constexpr std::size_t MAX_COMMAND_FILE_BYTES = 4096;

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string whyNotOurs(const struct stat& info)
{
    if (S_ISLNK(info.st_mode)) {
        return "it is a symbolic link";
    }
    if (!S_ISREG(info.st_mode)) {
        return "it is not a regular file";
    }
    if (info.st_uid != ::geteuid()) {
        return "it belongs to another user";
    }
    return std::string();
}

} // namespace

CommandInbox::CommandInbox(std::string path, std::string program)
    : m_strPath(std::move(path)), m_strProgram(std::move(program))
{
}

InboxEntry CommandInbox::refuse(dev_t device, ino_t inode, const std::string& reason)
{
    if (!m_bRefusalShown || device != m_nRefusedDevice || inode != m_nRefusedInode) {
        std::fprintf(stderr, "%s: refusing %s, not carried out: %s\n", m_strProgram.c_str(),
                     m_strPath.c_str(), reason.c_str());
        m_bRefusalShown = true;
        m_nRefusedDevice = device;
        m_nRefusedInode = inode;
    }
    InboxEntry entry;
    entry.result = InboxResult::Refused;
    return entry;
}

InboxEntry CommandInbox::take()
{
    InboxEntry entry;
    struct stat before {};
    if (::lstat(m_strPath.c_str(), &before) != 0) {
        m_bRefusalShown = false;
        return entry;
    }
    std::string reason = whyNotOurs(before);
    if (!reason.empty()) {
        return refuse(before.st_dev, before.st_ino, reason);
    }

    FdCloser file{::open(m_strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ELOOP) {
            return refuse(before.st_dev, before.st_ino, "it is a symbolic link");
        }
        entry.result = InboxResult::Unreadable;
        return entry;
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) {
        entry.result = InboxResult::Unreadable;
        return entry;
    }
    reason = whyNotOurs(opened);
    if (!reason.empty()) {
        return refuse(opened.st_dev, opened.st_ino, reason);
    }
    m_bRefusalShown = false;

    std::string content;
    char chunk[512];
    while (content.size() < MAX_COMMAND_FILE_BYTES) {
        const ssize_t count = ::read(file.fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        content.append(chunk, static_cast<std::size_t>(count));
    }
    ::unlink(m_strPath.c_str());

    entry.command = parseLoopCommand(content);
    if (!entry.command.problem.empty()) {
        std::fprintf(stderr, "%s: %s rejected and deleted, nothing called: %s\n",
                     m_strProgram.c_str(), m_strPath.c_str(), entry.command.problem.c_str());
        entry.result = InboxResult::Rejected;
        return entry;
    }
    entry.result = InboxResult::Command;
    return entry;
}
