// Whole-file reads and atomic whole-file replacement of files in a folder that
// other users may write to: every file is reached through its folder's
// descriptor by its plain name, a name that is a symbolic link is never
// followed, and only regular files are read or replaced. A replace is a temp
// file in the same folder, write, fsync, rename, fsync of the folder, so any
// reader, and the disk after a crash, sees either the old file or the new one whole.
#pragma once

#include "platform/unique_fd.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// What a file this module creates gets (not trimmed by the umask): the group
// of a shared state folder (setgid) works on it as its owner does.
inline constexpr mode_t kNewFileMode = 0660;

// A path as the folder it lies in and its last component ("." for a bare name).
struct FolderEntry {
    std::string folder;
    std::string name;
};
FolderEntry SplitFolderEntry(const std::string& path);

// The folder opened for the *at calls (links on the way to it are followed:
// the folder itself is chosen by the installer or the user); invalid when it
// cannot be opened.
UniqueFd OpenFolder(const std::string& folder);

enum class ReadResult { Ok, Missing, Failed };

struct FileContents {
    ReadResult result = ReadResult::Failed;
    std::string data;    // empty unless result is Ok
    struct stat info {}; // of the file read, when result is Ok
};

// Reads the regular file name in folder whole. Missing only when nothing is
// there; a link, directory, FIFO or device is Failed (a FIFO never blocks the call).
FileContents ReadFileAt(int folder, const std::string& name);
// The same for a path: its folder opened, its last component read.
FileContents ReadFileWhole(const std::string& path);

// Replaces the file name in folder by data (no link is followed: a link at the
// name is replaced by the file). The new file keeps the owner (when we may) and
// mode of `like`, or gets kNewFileMode when like is null. On failure the old
// file stays as it was and no temp file is left.
bool ReplaceFileAt(int folder, const std::string& name, std::string_view data,
                   const struct stat* like);

// Replaces path by data, keeping the owner and mode of the file it replaces.
// False when the replace failed or anything but a regular file (a link, a
// folder) is at the path.
bool ReplaceFileContents(const std::string& path, std::string_view data);

// Renames the entry `from` over `to`, both in folder, in one step, without a
// sync of the folder (the rename is atomic, but a power loss may undo it). A
// link is moved as a link. False when the rename failed; nothing changed then.
bool MoveEntryReplacing(int folder, const std::string& from, const std::string& to);

} // namespace platform
