/*
 * Polls one path for a command file and turns it into an InboxEntry. take() checks the path, opens
 * it, checks the opened file again, reads it, deletes it and only then parses the text. Refused
 * files go through refuse(), which remembers the last one reported so that repeated polling stays
 * quiet.
 */
#include "clients/command_inbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "clients/fixed_tmp_file.h"

namespace {

// A command file is a line of text; more than this is never needed.
constexpr std::size_t MAX_COMMAND_FILE_BYTES = 4096;

// Closes the descriptor on each return path of take(); a failed open leaves -1, which is skipped.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Tells one file from another put in its place later, also when the new one gets
// the inode number of the old one.
std::string identityOf(const struct stat& info) {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_mode) + ":" + std::to_string(info.st_uid) + ":" +
           std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

}  // namespace

CommandInbox::CommandInbox(std::string path, std::string program)
    : m_strPath(std::move(path)), m_strProgram(std::move(program)) {}

InboxEntry CommandInbox::refuse(const struct stat& info, const std::string& reason) {
    const std::string identity = identityOf(info);
    // Reports the first refusal, and again when another file has taken the place; the same file on
    // the next poll stays silent.
    if (!m_bRefusalShown || identity != m_strRefusedIdentity) {
        std::fprintf(stderr, "%s: refusing %s, not carried out: %s\n", m_strProgram.c_str(),
                     m_strPath.c_str(), reason.c_str());
        m_bRefusalShown = true;
        m_strRefusedIdentity = identity;
    }
    InboxEntry entry;
    entry.result = InboxResult::Refused;
    return entry;
}

InboxEntry CommandInbox::take() {
    InboxEntry entry;
    struct stat before {};
    if (::lstat(m_strPath.c_str(), &before) != 0) {
        m_bRefusalShown = false;
        return entry;
    }
    std::string reason = whyNotOurs(before);
    if (!reason.empty()) {
        return refuse(before, reason);
    }

    // The path may have changed since lstat: O_NOFOLLOW makes open fail with ELOOP on a link, and
    // O_NONBLOCK keeps a FIFO from blocking the poll.
    FdCloser file{::open(m_strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ELOOP) {
            return refuse(before, "it is a symbolic link");
        }
        entry.result = InboxResult::Unreadable;
        return entry;
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) {
        entry.result = InboxResult::Unreadable;
        return entry;
    }
    // fstat describes the file actually opened, so this verdict holds for the bytes read below,
    // whatever happens to the path.
    reason = whyNotOurs(opened);
    if (!reason.empty()) {
        return refuse(opened, reason);
    }
    m_bRefusalShown = false;

    std::string content;
    char chunk[512];
    // The limit is tested before each read, so content can exceed it by part of a chunk: 4095 +
    // 512 = 4607 bytes at most.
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
