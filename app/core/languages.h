// Language libraries: "<current directory>/<language id>/Language.dll", each a
// resource bundle (data, never code), and the user's default language.
#pragma once

#include "resources/bundle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace app {

// The bundle of the language, else of its primary language (id & 0x3FF), else
// nullptr. Looks in the current directory, as the program always has.
std::shared_ptr<const res::Bundle> LoadLanguageLibrary(std::uint16_t languageId);

// The same, in another folder (for tests and tools).
std::shared_ptr<const res::Bundle> LoadLanguageLibraryFrom(const std::string& directory,
                                                           std::uint16_t languageId);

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

// The language's own name for itself, or "" when ICU does not know the id.
std::string NativeLanguageName(std::uint32_t languageId);

} // namespace app
