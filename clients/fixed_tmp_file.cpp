/*
 * Opens the fixed-name files for writing and hands them out as owning pointers. openFixedFile
 * opens without truncating, checks the open descriptor with whyNotOurs, and only then empties the
 * file if asked and wraps it in a stream. Its failures are reported through refuse and return
 * null. writeFixedFile builds on this for a single write.
 */
#include "clients/fixed_tmp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

void FileCloser::operator()(std::FILE* file) const {
    if (file != nullptr) {
        std::fclose(file);
    }
}

namespace {

// insert().second is true just for a path not seen before, so later refusals of that path are
// silent even for another reason. The mutex guards the set when threads report at once.
void refuse(const char* program, const std::string& path, const std::string& reason) {
    static std::mutex reportedMutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(reportedMutex);
    if (reported.insert(path).second) {
        std::fprintf(stderr, "%s: not using %s: %s\n", program, path.c_str(), reason.c_str());
    }
}

}  // namespace

std::string fixedTmpPath(const std::string& name) {
    const char* testDir = std::getenv(FIXED_TMP_DIR_TEST_VARIABLE);
    const std::string dir =
        testDir != nullptr && *testDir != '\0' ? std::string(testDir) : std::string(FIXED_TMP_DIR);
    return dir + "/" + name;
}

// Judges a stat result, not a path, so it serves both lstat, where the link case can arise, and
// fstat on an open descriptor. The effective user id decides ownership.
std::string whyNotOurs(const struct stat& info) {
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

FilePtr openFixedFile(const std::string& path, FixedFileMode mode, const char* program) {
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (mode == FixedFileMode::Append) {
        flags |= O_APPEND;
    }
    // O_NONBLOCK: a planted FIFO must not hang the program. No O_TRUNC: a file is
    // emptied only once it has been found to be ours.
    const int fd = ::open(path.c_str(), flags, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        const int error = errno;
        refuse(program, path,
               error == ELOOP ? std::string("it is a symbolic link") : std::strerror(error));
        return FilePtr();
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        refuse(program, path, std::strerror(error));
        return FilePtr();
    }
    const std::string reason = whyNotOurs(info);
    if (!reason.empty()) {
        ::close(fd);
        refuse(program, path, reason);
        return FilePtr();
    }
    // fdopen with "w" does not truncate, unlike fopen, so the emptying has to happen here.
    if (mode == FixedFileMode::Truncate && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        refuse(program, path, std::strerror(error));
        return FilePtr();
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it must still be
    // closed by hand.
    std::FILE* file = ::fdopen(fd, mode == FixedFileMode::Append ? "a" : "w");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        refuse(program, path, std::strerror(error));
        return FilePtr();
    }
    return FilePtr(file);
}

bool writeFixedFile(const std::string& path, FixedFileMode mode, const std::string& text,
                    const char* program) {
    FilePtr file = openFixedFile(path, mode, program);
    if (!file) {
        return false;
    }
    // Buffered text reaches the file when the returning function destroys `file` and so calls
    // fclose.
    std::fwrite(text.data(), 1, text.size(), file.get());
    return true;
}
