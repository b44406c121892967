/*
 * Finds language bundles in folders named by numeric language ids, maps POSIX locales to Windows
 * language ids through ICU, and names languages in their own tongue. The search folders are the
 * current directory, then the executable's, with duplicates removed. Loading takes the first
 * folder holding the exact or the primary-language bundle; listing gives each id once, in folder
 * order.
 */
#include "app/core/languages.h"

#include "platform/process_info.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unicode/uloc.h>
#include <unistd.h>

namespace app {
namespace {

constexpr std::uint16_t kUsEnglish = 1033;

std::string CurrentDirectory() {
    // getcwd fails when the path needs more than 4096 bytes; the empty result is then dropped from
    // the search folders.
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        return {};
    }
    // Shrinks the string to the text before the terminating NUL.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

std::uint32_t LeadingNumber(const char* name) {
    std::uint32_t value = 0;
    // Reads digits up to the first non-digit: "1043-nl" gives 1043, and "abc" gives 0, which
    // ListLanguageFolders skips.
    for (; std::isdigit(static_cast<unsigned char>(*name)); ++name) {
        value = value * 10 + static_cast<std::uint32_t>(*name - '0');
        // Once the value passes 1677721 the whole name gives 0, so any name of eight or more
        // digits is skipped.
        if (value > 0xFFFFFFu / 10) {
            return 0; // no language id is that long
        }
    }
    return value;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::shared_ptr<const res::Bundle> LoadLanguageLibraryFrom(const std::string& directory,
                                                           std::uint16_t languageId) {
    if (directory.empty()) {
        return nullptr;
    }
    // Example: folder /opt/z and id 1043 give /opt/z/1043/Language.dll.
    const auto load = [&](unsigned id) {
        return res::LoadBundleFile(directory + "/" + std::to_string(id) + "/Language.dll");
    };
    if (auto bundle = load(languageId)) {
        return bundle;
    }
    // Example: 2067 is tried as 2067, then as 19 (0x813 & 0x3FF = 0x13); an id with no bits above
    // 0x3FF is simply tried twice.
    return load(languageId & 0x3FFu);
}

std::vector<std::string> LanguageSearchFolders(const std::string& currentDirectory,
                                               const std::string& executableDirectory) {
    std::vector<std::string> folders;
    for (const std::string& folder : {currentDirectory, executableDirectory}) {
        // A current directory equal to the executable's folder appears once, so it is not searched
        // twice.
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    return folders;
}

std::vector<std::string> LanguageSearchFolders() {
    // Both are resolved paths (getcwd, /proc/self/exe): one folder reads the same both ways.
    return LanguageSearchFolders(CurrentDirectory(), platform::ExecutableDirectory());
}

std::shared_ptr<const res::Bundle>
LoadLanguageLibraryFromFirst(const std::vector<std::string>& directories,
                             std::uint16_t languageId) {
    for (const std::string& directory : directories) {
        if (auto bundle = LoadLanguageLibraryFrom(directory, languageId)) {
            return bundle;
        }
    }
    return nullptr;
}

std::shared_ptr<const res::Bundle> LoadLanguageLibrary(std::uint16_t languageId) {
    return LoadLanguageLibraryFromFirst(LanguageSearchFolders(), languageId);
}

std::uint16_t LanguageIdForLocale(const std::string& localeName) {
    // "nl_NL.UTF-8@euro" -> "nl_NL"
    std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    // A name with no language part, or the C or POSIX locale, gives kUsEnglish.
    if (name.empty() || name == "C" || name == "POSIX") {
        return kUsEnglish;
    }
    char canonical[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_canonicalize(name.c_str(), canonical, sizeof canonical, &status);
    if (U_FAILURE(status)) {
        return kUsEnglish;
    }
    const std::uint32_t lcid = uloc_getLCID(canonical);
    // 0 is ICU's answer for an unknown locale, and ids above 16 bits do not fit the return type,
    // so both fall back.
    if (lcid == 0 || lcid > 0xFFFF) {
        return kUsEnglish;
    }
    return static_cast<std::uint16_t>(lcid);
}

std::uint16_t GetDefaultUiLanguage() {
    // The first non-empty variable decides even when its locale is unknown: LANG is never
    // consulted when LC_ALL is set.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return LanguageIdForLocale(value);
        }
    }
    return kUsEnglish;
}

std::string NativeLanguageName(std::uint32_t languageId) {
    char locale[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getLocaleForLCID(languageId, locale, sizeof locale, &status);
    // U_USING_DEFAULT_WARNING means ICU substituted a default locale, so the id counts as unknown.
    if (U_FAILURE(status) || length <= 0 || status == U_USING_DEFAULT_WARNING) {
        return {};
    }
    UChar name[256] = {};
    status = U_ZERO_ERROR;
    // Passing 255 of the 256 units keeps the last one zero.
    const int32_t nameLength = uloc_getDisplayLanguage(locale, locale, name, 255, &status);
    if (U_FAILURE(status) || nameLength <= 0 || status == U_USING_DEFAULT_WARNING) {
        return {};
    }
    // UTF-16 to UTF-8 without pulling in the converter framework.
    std::string utf8;
    for (int32_t i = 0; i < nameLength; ++i) {
        std::uint32_t c = name[i];
        // A high surrogate with a unit after it is combined: 0xD83D 0xDE00 give 0x1F600, which the
        // last branch writes as four bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < nameLength) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(name[++i]) - 0xDC00);
        }
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            // Example: U+00E9 becomes 0xC3 0xA9.
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

std::vector<LanguageEntry> ListLanguageFolders(const std::string& directory) {
    std::vector<LanguageEntry> entries;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return entries;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::uint32_t id = LeadingNumber(entry->d_name);
        // Names without a leading number, including . and .., give id 0 and are skipped, as are
        // plain files.
        if (id == 0 || !IsDirectory(directory + "/" + entry->d_name)) {
            continue;
        }
        std::string name = NativeLanguageName(id);
        if (!name.empty()) {
            entries.push_back({id, std::move(name)});
        }
    }
    ::closedir(dir);
    return entries;
}

std::vector<LanguageEntry> ListLanguageFoldersIn(const std::vector<std::string>& directories) {
    std::vector<LanguageEntry> entries;
    for (const std::string& directory : directories) {
        for (LanguageEntry& entry : ListLanguageFolders(directory)) {
            // An id already taken from an earlier directory keeps that entry, so the current
            // directory wins over the executable's.
            const bool listed =
                std::any_of(entries.begin(), entries.end(),
                            [&](const LanguageEntry& e) { return e.id == entry.id; });
            if (!listed) {
                entries.push_back(std::move(entry));
            }
        }
    }
    return entries;
}

std::vector<LanguageEntry> ListLanguages() {
    return ListLanguageFoldersIn(LanguageSearchFolders());
}

} // namespace app
