#include "platform/profile.h"

#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/profile_cache.h"
#include "platform/unique_fd.h"

#include <mutex>
#include <optional>

namespace platform {
namespace {

// Readers share one lock, for the parse cache. A read never sees a half-done
// write anyway (every write is one rename), and one that starts after a write
// has returned sees it (the cache's watch notes the rename within the call).
std::mutex& ProfileMutex() {
    static std::mutex mutex;
    return mutex;
}

// Writers share another, so two never lose each other's keys, and no read
// waits for a write's syncs (the DHCP server's offers go on while the lease
// book is written).
std::mutex& WriterMutex() {
    static std::mutex mutex;
    return mutex;
}

WriteResult Failed(std::string reason, bool locked = false) {
    return WriteResult{false, locked, std::move(reason)};
}

// Rewrites the file under the locks: edit gets the current text (empty for a
// missing file) and returns the new text, or nullopt to leave the file as it is.
// A file that exists but cannot be read is never replaced: unreadable is not
// empty, and replacing it would lose whatever it holds. The lock, the read and
// the replace all go through one descriptor of the folder.
template <typename Edit> WriteResult Rewrite(const std::string& path, Edit&& edit) {
    std::lock_guard lock(WriterMutex());
    const FolderEntry entry = SplitFolderEntry(path);
    const UniqueFd folder = OpenFolder(entry.folder);
    if (!folder) {
        return Failed("its folder cannot be opened");
    }
    const FileLock shared(folder.Get(), entry.name);
    if (shared.Busy()) {
        return Failed("locked by another process", true);
    }
    if (!shared.Held()) {
        return Failed("its lock file cannot be made");
    }
    const FileContents loaded = ReadFileAt(folder.Get(), entry.name);
    if (loaded.result == ReadResult::Failed) {
        return Failed("not a regular file, or unreadable");
    }
    const std::optional<std::string> text = edit(std::string_view(loaded.data));
    if (!text || (loaded.result == ReadResult::Ok && *text == loaded.data)) {
        return WriteResult{true, false, {}};
    }
    if (!ReplaceFileAt(folder.Get(), entry.name, *text,
                       loaded.result == ReadResult::Ok ? &loaded.info : nullptr)) {
        return Failed("cannot be replaced");
    }
    return WriteResult{true, false, {}};
}

} // namespace

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t bufferSize) {
    std::string result;
    {
        std::lock_guard lock(ProfileMutex());
        ReadResult loadResult = ReadResult::Failed;
        const auto text = CachedProfileText(path, loadResult);
        const auto value = text->Find(section, key);
        result = value ? std::string(ini::StripQuotes(*value)) : std::string(defaultValue);
    }
    if (bufferSize == 0) {
        return {};
    }
    if (result.size() > bufferSize - 1) {
        result.resize(bufferSize - 1);
    }
    return result;
}

std::shared_ptr<const ProfileSnapshot> ReadProfileSnapshot(const std::string& path,
                                                           ReadResult& result) {
    std::lock_guard lock(ProfileMutex());
    result = ReadResult::Failed;
    return CachedProfileText(path, result);
}

int ReadProfileInt(const std::string& path, std::string_view section, std::string_view key,
                   int defaultValue) {
    std::lock_guard lock(ProfileMutex());
    ReadResult loadResult = ReadResult::Failed;
    const auto text = CachedProfileText(path, loadResult);
    const auto found = text->Find(section, key);
    if (loadResult != ReadResult::Ok || !found) {
        return defaultValue;
    }
    return ini::LeadingNumber(ini::StripQuotes(*found));
}

WriteResult WriteProfileStringWithResult(const std::string& path, std::string_view section,
                                         std::string_view key, std::string_view value) {
    if (!ini::ValidSectionName(section) || !ini::ValidKeyName(key) || !ini::ValidValue(value)) {
        return Failed("the name or value cannot be written");
    }
    return Rewrite(path, [&](std::string_view old) -> std::optional<std::string> {
        std::string text(old);
        ini::SetKey(text, section, key, value);
        return text;
    });
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    return WriteProfileStringWithResult(path, section, key, value).ok;
}

bool DeleteProfileKey(const std::string& path, std::string_view section, std::string_view key) {
    return Rewrite(path,
                   [&](std::string_view old) -> std::optional<std::string> {
                       std::string text(old);
                       if (!ini::DeleteKey(text, section, key)) {
                           return std::nullopt;
                       }
                       return text;
                   })
        .ok;
}

bool DeleteProfileSection(const std::string& path, std::string_view section) {
    return Rewrite(path,
                   [&](std::string_view old) -> std::optional<std::string> {
                       std::string text(old);
                       if (!ini::DeleteSection(text, section)) {
                           return std::nullopt;
                       }
                       return text;
                   })
        .ok;
}

bool EditProfile(const std::string& path, const std::function<void(IniDocument&)>& edit) {
    return EditProfileWithResult(path, edit).ok;
}

WriteResult EditProfileWithResult(const std::string& path,
                                  const std::function<void(IniDocument&)>& edit) {
    return Rewrite(path, [&](std::string_view old) -> std::optional<std::string> {
        IniDocument document{std::string(old)};
        edit(document);
        if (!document.Modified()) {
            return std::nullopt;
        }
        return document.Text();
    });
}

std::vector<std::string> ListProfileSections(const std::string& path) {
    std::lock_guard lock(ProfileMutex());
    ReadResult loadResult = ReadResult::Failed;
    const auto text = CachedProfileText(path, loadResult);
    if (loadResult != ReadResult::Ok) {
        return {};
    }
    return ini::ListSections(text->Text());
}

std::vector<std::string> ListProfileKeys(const std::string& path, std::string_view section) {
    std::lock_guard lock(ProfileMutex());
    ReadResult loadResult = ReadResult::Failed;
    const auto text = CachedProfileText(path, loadResult);
    if (loadResult != ReadResult::Ok) {
        return {};
    }
    return ini::ListKeys(text->Text(), section);
}

} // namespace platform
