// Private-profile (INI) files with the Windows semantics the settings file was
// written for: case-insensitive names, first match wins, trimmed names and
// values, quotes stripped on reading, leading-number integer reads.
// Stronger than the original: every write replaces the file atomically
// (temp file, fsync, rename), so a read sees the old file or the new one
// whole; one process-wide lock makes each write atomic against the others (a
// read never waits for a write), and writers also hold an exclusive lock on
// "<path>.lock" across their read and replace, so a write by another process
// sharing the file is never lost either. That lock is waited for a few seconds
// at most (FileLock::kDefaultWait): a write then fails, with nothing changed.
// Files are reached through their folder by name and never through a link:
// a link or anything else but a regular file at the name is read as no file
// and never replaced (platform/atomic_file.h).
// The text rules live in platform/ini_text.h.
#pragma once

#include "platform/atomic_file.h"
#include "platform/ini_text.h"
#include "platform/profile_cache.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// GetPrivateProfileString: the value of key in section, or defaultValue when the
// key (or the file, or the section) is absent. At most bufferSize - 1 characters
// are returned, as a buffer of bufferSize bytes would hold; bufferSize 0 gives "".
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t bufferSize = 4096);

// GetPrivateProfileInt: the leading decimal number of the value, with optional
// sign ("42A" is 42, "+1" is 1, "-1" is -1); a present value without a leading
// number reads 0; defaultValue only when the key is absent.
int ReadProfileInt(const std::string& path, std::string_view section, std::string_view key,
                   int defaultValue);

// WritePrivateProfileString: sets key = value; a new key goes to the end of its
// section, a new section to the end of the file. Returns false when the file
// could not be replaced (the old file then stays as it was).
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

// How a write ended, and why it failed (for the trace).
struct WriteResult {
    bool ok = false;
    bool locked = false; // another process held the file's lock for the whole wait
    std::string reason;  // when !ok
};

// WriteProfileString with the reason of a failure.
WriteResult WriteProfileStringWithResult(const std::string& path, std::string_view section,
                                         std::string_view key, std::string_view value);

// Removes one key; true when the file is as asked afterwards.
bool DeleteProfileKey(const std::string& path, std::string_view section, std::string_view key);

// Writing a section with no key list: removes the whole section.
bool DeleteProfileSection(const std::string& path, std::string_view section);

// Reads the file, lets edit change it as a document with the semantics of the
// functions here, and replaces the file once with the result, all under the
// locks the writers take: no write by another thread or process can fall
// between the read and the replace. A missing file reads as empty and is only
// created when the edit changed something. False, without calling edit, when
// the file exists but cannot be read; false when the replace failed (the old
// file then stays). edit must not call the profile writers (they would wait
// for the lock it runs under).
bool EditProfile(const std::string& path, const std::function<void(IniDocument&)>& edit);
// EditProfile with the reason of a failure.
WriteResult EditProfileWithResult(const std::string& path,
                                  const std::function<void(IniDocument&)>& edit);

// The file's parsed text as it is now, for a run of reads that must agree
// with each other: one lock and one check of the cache for all of them. An
// empty snapshot when result is not Ok.
std::shared_ptr<const ProfileSnapshot> ReadProfileSnapshot(const std::string& path,
                                                           ReadResult& result);

// Section names in file order (as written, trimmed, without brackets).
std::vector<std::string> ListProfileSections(const std::string& path);

// Key names of a section in file order (first section of that name).
std::vector<std::string> ListProfileKeys(const std::string& path, std::string_view section);

} // namespace platform
