// Whole-file reads and atomic whole-file replacement: any reader, and the disk
// after a crash, sees either the old file or the new one whole (temp file in the
// same folder, write, fsync, rename, fsync of the folder). A path that is a
// symbolic link is replaced at its target, so the link stays.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace platform {

enum class ReadResult { Ok, Missing, Failed };

struct FileContents {
    ReadResult result = ReadResult::Failed;
    std::string data;    // empty unless result is Ok
    struct stat info {}; // of the file read, when result is Ok
};

// Reads a regular file whole. Missing only when nothing is at the path; a
// directory, FIFO or device is Failed (and a FIFO never blocks the call).
FileContents ReadFileWhole(const std::string& path);

// The path a replace of path writes: the target of a symbolic link, else path
// itself. False when path is a link that does not resolve.
bool ResolveReplaceTarget(const std::string& path, std::string& target);

// Replaces the file at target (no link is followed) by data. The new file keeps
// the owner (when we may) and mode of `like`, or gets mode 0644 (less the umask)
// when like is null. On failure the old file stays as it was and no temp file is left.
bool ReplaceFileAt(const std::string& target, std::string_view data, const struct stat* like);

// Replaces path (through a link, to its target) by data, keeping the owner and
// mode of the file it replaces. False when the replace failed or something
// other than a regular file is at the path.
bool ReplaceFileContents(const std::string& path, std::string_view data);

// Makes `to` (through a link, to its target) a copy of the regular file `from`
// in one atomic step. The copy keeps the owner and mode of the file it replaces,
// or takes the permission bits of `from` when `to` did not exist.
bool CopyFileAtomically(const std::string& from, const std::string& to);

// Renames the regular file `from` over `to` in one step, the folder synced
// afterwards unless syncFolder is false (the rename is then atomic, but a power
// loss may undo it). False when `from` is no regular file or the rename failed,
// for instance because the two lie on different file systems; nothing changed then.
bool MoveFileReplacing(const std::string& from, const std::string& to, bool syncFolder = true);

} // namespace platform
