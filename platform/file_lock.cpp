#include "platform/file_lock.h"

#include "platform/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// Read-only is enough for flock, and opens a lock file another user left
// behind (a run killed while holding it); O_NONBLOCK so a FIFO there cannot
// hang us; O_NOFOLLOW so a link planted at the name cannot make a privileged
// run create or lock a file elsewhere. A lock file we create gets the shared
// mode exactly, so the other members of the folder's group can open it.
int OpenLockFile(int folder, const std::string& name) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < 10; ++attempt) {
        int fd = ::openat(folder, name.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        fd = ::openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, kNewFileMode);
        if (fd >= 0) {
            [[maybe_unused]] const int ignored = ::fchmod(fd, kNewFileMode);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

} // namespace

FileLock::FileLock(int folder, const std::string& name, std::chrono::milliseconds wait)
    : folder_(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), lockName_(name + ".lock") {
    Take(wait);
}

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) {
    const FolderEntry entry = SplitFolderEntry(path);
    folder_ = OpenFolder(entry.folder);
    lockName_ = entry.name + ".lock";
    Take(wait);
}

// The lock file is removed again on release, so it never lingers in the folder.
// That is sound only because a holder checks, once locked, that the file it
// locked is still the one at the name: whoever waited on a file that has since
// been removed finds a different one (or none) there and starts over, and only
// the holder of the current file ever removes it.
void FileLock::Take(std::chrono::milliseconds wait) {
    if (!folder_) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        UniqueFd fd(OpenLockFile(folder_.Get(), lockName_));
        struct stat held {};
        if (!fd || ::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode)) {
            return;
        }
        // Polled, not blocked on: a lock held for ever must not hold us for ever.
        int locked = 0;
        while ((locked = ::flock(fd.Get(), LOCK_EX | LOCK_NB)) != 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                busy_ = errno == EWOULDBLOCK;
                return;
            }
            std::this_thread::sleep_for(pause);
            // Short pauses: a holder that writes again and again frees the
            // lock only for moments, and a long sleep would miss every one.
            pause = std::min(pause * 2, std::chrono::milliseconds(2));
        }
        struct stat named {};
        if (::fstatat(folder_.Get(), lockName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            fd_ = std::move(fd);
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_) {
        ::unlinkat(folder_.Get(), lockName_.c_str(), 0);
    }
}

} // namespace platform
