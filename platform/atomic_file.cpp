#include "platform/atomic_file.h"

#include "platform/write_all.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace platform {
namespace {

// O_NOFOLLOW: a link planted at the name must not make us read (or, as a
// privileged run, disclose) a file elsewhere; O_NONBLOCK so a FIFO at the
// name cannot hang us. Only regular files are read.
int OpenRegular(int folder, const std::string& name, struct stat& info, ReadResult& result) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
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

bool SyncFolder(int folder) {
    // Some file systems cannot sync a directory at all; that is no failure of ours.
    return ::fsync(folder) == 0 || errno == EINVAL;
}

// The replace itself; fill writes the new contents into the temp file. The
// temp file and the rename stay inside the one folder descriptor, so nothing
// renamed or linked meanwhile on the way to the folder can redirect either.
// A new file gets kNewFileMode exactly, whatever the umask.
bool ReplaceWith(int folder, const std::string& name, const struct stat* like,
                 const std::function<bool(int)>& fill) {
    // Keep the temp name well inside NAME_MAX whatever the file is called.
    // Appended piece by piece: GCC 12 at -O3 takes "." + string for an overlapping copy.
    std::string stem = ".";
    stem.append(name, 0, 160).append(".tmp-").append(std::to_string(::getpid()));

    // The settings and the trace replace files under different locks.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    const mode_t mode = like != nullptr ? (like->st_mode & 07777) : kNewFileMode;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        temp = stem;
        temp.append("-").append(std::to_string(++counter));
        temp.append("-").append(std::to_string(now.tv_nsec));
        // O_EXCL also refuses an existing symlink of that name, so a planted link
        // cannot redirect the write.
        fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }

    if (like != nullptr && (like->st_uid != ::geteuid() || like->st_gid != ::getegid())) {
        // Keep the owner when we may (a privileged run must not take the user's
        // file away from them).
        [[maybe_unused]] const int ignored = ::fchown(fd, like->st_uid, like->st_gid);
    }
    bool ok = ::fchmod(fd, mode) == 0; // the umask trimmed it at open
    ok = ok && fill(fd) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    return SyncFolder(folder);
}

// What a replace of name keeps: nothing when it is missing; false when
// something other than a regular file (a link among them) is there.
bool ExistingRegular(int folder, const std::string& name, struct stat& info, bool& exists) {
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        exists = false;
        return errno == ENOENT;
    }
    exists = true;
    return S_ISREG(info.st_mode);
}

} // namespace

FolderEntry SplitFolderEntry(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

UniqueFd OpenFolder(const std::string& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FileContents ReadFileAt(int folder, const std::string& name) {
    FileContents file;
    const int fd = OpenRegular(folder, name, file.info, file.result);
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

FileContents ReadFileWhole(const std::string& path) {
    const FolderEntry entry = SplitFolderEntry(path);
    const UniqueFd folder = OpenFolder(entry.folder);
    if (!folder) {
        FileContents none;
        none.result = errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
        return none;
    }
    return ReadFileAt(folder.Get(), entry.name);
}

bool ReplaceFileAt(int folder, const std::string& name, std::string_view data,
                   const struct stat* like) {
    return ReplaceWith(folder, name, like,
                       [data](int fd) { return static_cast<bool>(WriteAll(fd, data)); });
}

bool ReplaceFileContents(const std::string& path, std::string_view data) {
    const FolderEntry entry = SplitFolderEntry(path);
    const UniqueFd folder = OpenFolder(entry.folder);
    struct stat old {};
    bool exists = false;
    if (!folder || !ExistingRegular(folder.Get(), entry.name, old, exists)) {
        return false;
    }
    return ReplaceFileAt(folder.Get(), entry.name, data, exists ? &old : nullptr);
}

bool MoveEntryReplacing(int folder, const std::string& from, const std::string& to) {
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

} // namespace platform
