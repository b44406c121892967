#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The lock file is removed again on release, so it never lingers in the folder.
// That is sound only because a holder checks, once locked, that the file it
// locked is still the one at the path: whoever waited on a file that has since
// been removed finds a different one (or none) there and starts over, and only
// the holder of the current file ever removes it.
FileLock::FileLock(const std::string& path) : lockPath_(path + ".lock") {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Read-only is enough for flock, and opens a lock file another user left
        // behind (a run killed while holding it); O_NONBLOCK so a FIFO there cannot
        // hang us. O_NOFOLLOW: a link planted at the name must not make a
        // privileged run create a file elsewhere.
        const int fd = ::open(lockPath_.c_str(),
                              O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) {
            return;
        }
        int locked = 0;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held {};
        struct stat named {};
        if (locked == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::lstat(lockPath_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd_ = fd;
            return;
        }
        ::close(fd);
        if (locked != 0 || !S_ISREG(held.st_mode)) {
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::unlink(lockPath_.c_str());
        ::close(fd_);
    }
}

} // namespace platform
