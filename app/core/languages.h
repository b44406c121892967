// Language libraries: "<folder>/<language id>/Language.dll", each a resource
// bundle (data, never code), looked for in the current directory and then in
// the executable's own folder; and the user's default language.
#pragma once

#include "resources/bundle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace app {

// Where language folders are looked for, in order: the current directory (as
// the program always has: the desktop entry starts it in its own folder), then
// the executable's folder, so an installed program started from a terminal
// elsewhere still finds its languages. Each folder once; empty ones left out.
std::vector<std::string> LanguageSearchFolders(const std::string& currentDirectory,
                                               const std::string& executableDirectory);
// The same for this process.
std::vector<std::string> LanguageSearchFolders();

// The bundle of the language, else of its primary language (id & 0x3FF), else
// nullptr, from the first search folder that has either.
std::shared_ptr<const res::Bundle> LoadLanguageLibrary(std::uint16_t languageId);

// The same in one folder, and in the first of several that has it.
std::shared_ptr<const res::Bundle> LoadLanguageLibraryFrom(const std::string& directory,
                                                           std::uint16_t languageId);
std::shared_ptr<const res::Bundle>
LoadLanguageLibraryFromFirst(const std::vector<std::string>& directories, std::uint16_t languageId);

// The Windows language id of the user's locale (LC_ALL, LC_MESSAGES, LANG),
// through ICU; 1033 when the locale names no language ICU knows.
std::uint16_t GetDefaultUiLanguage();
// The same for an explicit locale name such as "nl_NL.UTF-8".
std::uint16_t LanguageIdForLocale(const std::string& localeName);

struct LanguageEntry {
    std::uint32_t id;
    std::string nativeName; // UTF-8, e.g. "Nederlands"
};

// The folders of directory whose names start with a non-zero decimal number
// that ICU knows as a language, in the order the file system lists them.
std::vector<LanguageEntry> ListLanguageFolders(const std::string& directory);
// Those of several directories in their order, each language id once.
std::vector<LanguageEntry> ListLanguageFoldersIn(const std::vector<std::string>& directories);
// Those of the search folders: the languages the program can offer.
std::vector<LanguageEntry> ListLanguages();

// The language's own name for itself, or "" when ICU does not know the id.
std::string NativeLanguageName(std::uint32_t languageId);

} // namespace app
