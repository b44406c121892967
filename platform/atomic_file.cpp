#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace platform {
namespace {

// O_NONBLOCK so a FIFO at the path cannot hang us; only regular files are read.
int OpenRegular(const std::string& path, struct stat& info, ReadResult& result) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result = (errno == ENOENT) ? ReadResult::Missing : ReadResult::Failed;
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        result = ReadResult::Failed;
        return -1;
    }
    result = ReadResult::Ok;
    return fd;
}

// Reads fd to its end in chunks, handing each to use; false on a read error.
template <typename Use> bool ReadChunks(int fd, Use&& use) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!use(std::string_view(buffer, static_cast<std::size_t>(n)))) {
            return false;
        }
    }
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Some file systems cannot sync a directory at all; that is no failure of ours.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

// The replace itself; fill writes the new contents into the temp file.
bool ReplaceWith(const std::string& target, const struct stat* like, mode_t newMode,
                 const std::function<bool(int)>& fill) {
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Keep the temp name well inside NAME_MAX whatever the file is called.
    // Appended piece by piece: GCC 12 at -O3 takes "." + string for an overlapping copy.
    std::string stem = ".";
    stem.append(base, 0, 160).append(".tmp-").append(std::to_string(::getpid()));

    // The settings and the trace replace files under different locks.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    const mode_t mode = like != nullptr ? (like->st_mode & 07777) : newMode;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        temp = dir;
        temp.append("/").append(stem).append("-").append(std::to_string(++counter));
        temp.append("-").append(std::to_string(now.tv_nsec));
        // O_EXCL also refuses an existing symlink of that name, so a planted link
        // cannot redirect the write.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }

    bool ok = true;
    if (like != nullptr) {
        // Keep the owner when we may (a privileged run must not take the user's file
        // away from them), then the exact mode, which the umask trimmed at open.
        if (like->st_uid != ::geteuid() || like->st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd, like->st_uid, like->st_gid);
        }
        ok = ::fchmod(fd, mode) == 0;
    }
    ok = ok && fill(fd) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return SyncDirectory(dir);
}

// What a replace of target keeps: nothing when it is missing; false when
// something other than a regular file is there.
bool ExistingRegular(const std::string& target, struct stat& info, bool& exists) {
    if (::lstat(target.c_str(), &info) != 0) {
        exists = false;
        return errno == ENOENT;
    }
    exists = true;
    return S_ISREG(info.st_mode);
}

} // namespace

FileContents ReadFileWhole(const std::string& path) {
    FileContents file;
    const int fd = OpenRegular(path, file.info, file.result);
    if (fd < 0) {
        return file;
    }
    if (file.info.st_size > 0) {
        file.data.reserve(static_cast<std::size_t>(file.info.st_size));
    }
    const bool ok = ReadChunks(fd, [&](std::string_view chunk) {
        file.data.append(chunk);
        return true;
    });
    ::close(fd);
    if (!ok) {
        file.data.clear();
        file.result = ReadResult::Failed;
    }
    return file;
}

bool ResolveReplaceTarget(const std::string& path, std::string& target) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            return false;
        }
        target = resolved;
        std::free(resolved);
        return true;
    }
    target = path;
    return true;
}

bool ReplaceFileAt(const std::string& target, std::string_view data, const struct stat* like) {
    return ReplaceWith(target, like, 0644, [data](int fd) { return WriteAll(fd, data); });
}

bool ReplaceFileContents(const std::string& path, std::string_view data) {
    std::string target;
    struct stat old {};
    bool exists = false;
    if (!ResolveReplaceTarget(path, target) || !ExistingRegular(target, old, exists)) {
        return false;
    }
    return ReplaceFileAt(target, data, exists ? &old : nullptr);
}

bool CopyFileAtomically(const std::string& from, const std::string& to) {
    std::string target;
    struct stat old {};
    bool exists = false;
    if (!ResolveReplaceTarget(to, target) || !ExistingRegular(target, old, exists)) {
        return false;
    }
    struct stat source {};
    ReadResult result = ReadResult::Failed;
    const int in = OpenRegular(from, source, result);
    if (in < 0) {
        return false;
    }
    const bool ok =
        ReplaceWith(target, exists ? &old : nullptr, source.st_mode & 0777, [in](int out) {
            return ReadChunks(in, [out](std::string_view chunk) { return WriteAll(out, chunk); });
        });
    ::close(in);
    return ok;
}

bool MoveFileReplacing(const std::string& from, const std::string& to, bool syncFolder) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    const auto folder = [](const std::string& path) {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string(".")
               : slash == 0               ? std::string("/")
                                          : path.substr(0, slash);
    };
    if (!syncFolder) {
        return true;
    }
    SyncDirectory(folder(to));
    if (folder(from) != folder(to)) {
        SyncDirectory(folder(from));
    }
    return true;
}

} // namespace platform
