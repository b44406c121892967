/*
 * Tests the language-library layer on temporary folders: listing folders by leading number,
 * loading Language.dll with a fallback first to the primary language id and then to English, the
 * order in which folders are searched, and picking the default id from a locale name or the
 * environment. The libraries the tests write contain JSON text with strings and dialogs maps.
 */
#include "app/core/languages.h"
#include "platform/process_info.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder; AddLibrary writes Language.dll in binary so that test
// bytes are kept as given.
class LanguageFolders : public ::testing::Test {
  protected:
    void AddLibrary(const std::string& folder, const std::string& content) {
        fs::create_directories(dir_ / folder);
        std::ofstream(dir_ / folder / "Language.dll", std::ios::binary) << content;
    }
    testsupport::TempDir temp_{"zelkor-languages"};
    // Declared after temp_, so it binds to the folder that is already made.
    const fs::path& dir_ = temp_.Path();
};

// 1043abc is listed as 1043. notanumber has no digits, and 0 and the plain file 1031 are excluded,
// which leaves exactly one entry.
TEST_F(LanguageFolders, ListsFoldersByTheirLeadingNumber) {
    fs::create_directories(dir_ / "1043abc");
    fs::create_directories(dir_ / "notanumber");
    fs::create_directories(dir_ / "0");
    std::ofstream(dir_ / "1031") << "a file, not a folder";
    const auto entries = app::ListLanguageFolders(dir_.string());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, 1043u);
    EXPECT_EQ(entries[0].nativeName, "Nederlands");
}

// No folder is named 2067, so 2067 & 0x3FF = 19 is tried and found. For 1031, 1031 & 0x3FF = 7,
// and with no folder 7 nothing loads.
TEST_F(LanguageFolders, FallsBackToThePrimaryLanguage) {
    AddLibrary("19", R"({"strings": {"103": "Tolvik Zelkor NL"}})");
    const auto bundle = app::LoadLanguageLibraryFrom(dir_.string(), 2067);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(*bundle->String(103), "Tolvik Zelkor NL");
    EXPECT_EQ(app::LoadLanguageLibraryFrom(dir_.string(), 1031), nullptr);
}

TEST_F(LanguageFolders, BrokenLibraryFallsBackToEnglish) {
    // Content that is not a readable library makes loading return null, which means English.
    AddLibrary("1043", std::string("MZ\x90\0\x03\0garbage", 13));
    EXPECT_EQ(app::LoadLanguageLibraryFrom(dir_.string(), 1043), nullptr);
    // A library that loads with only some entries usable: string 201 is given, and dialog 103 is a
    // number instead of a dialog.
    AddLibrary("1036", R"({"strings": {"201": "Non connecté"}, "dialogs": {"103": 42}})");
    const auto partial = app::LoadLanguageLibraryFrom(dir_.string(), 1036);
    ASSERT_NE(partial, nullptr);
    // Through ResourceModule, the missing string 209 and the malformed dialog 103 come from
    // English.
    const res::ResourceModule module(partial);
    EXPECT_EQ(*module.String(201), "Non connecté");
    EXPECT_EQ(*module.String(209), "Select an Dived-orodor from the list.");
    ASSERT_NE(module.Dialog(103), nullptr); // the malformed dialog comes from English
    EXPECT_EQ(module.Dialog(103)->caption, "About zelkor");
}

// The current folder comes first and the executable's folder second, a folder equal to the first
// is dropped, and an empty path is skipped.
TEST(LanguageSearch, CurrentDirectoryFirstThenTheExecutablesFolderEachOnce) {
    using Folders = std::vector<std::string>;
    struct Case {
        const char* current;
        const char* executable;
        Folders expected;
    };
    const Case cases[] = {
        {"/home/tech", "/usr/lib/tolvik-zelkor", {"/home/tech", "/usr/lib/tolvik-zelkor"}},
        {"/usr/lib/tolvik-zelkor", "/usr/lib/tolvik-zelkor", {"/usr/lib/tolvik-zelkor"}},
        {"", "/usr/lib/tolvik-zelkor", {"/usr/lib/tolvik-zelkor"}}, // current folder deleted
        {"/home/tech", "", {"/home/tech"}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::LanguageSearchFolders(c.current, c.executable), c.expected)
            << c.current << " | " << c.executable;
    }
    // The no-argument form is expected to give the current directory in canonical form, followed
    // by ExecutableDirectory().
    const testsupport::TempDir elsewhere("zelkor-elsewhere");
    const fs::path previous = fs::current_path();
    fs::current_path(elsewhere.Path());
    const Folders process = app::LanguageSearchFolders();
    fs::current_path(previous);
    EXPECT_EQ(process,
              (Folders{fs::canonical(elsewhere.Path()).string(), platform::ExecutableDirectory()}));
}

TEST(LanguageSearch, TheFirstFolderWithTheLanguageOrItsPrimaryWins) {
    const testsupport::TempDir current("zelkor-current");
    const testsupport::TempDir installed("zelkor-installed");
    const auto add = [](const fs::path& root, const char* folder, const char* title) {
        fs::create_directories(root / folder);
        std::ofstream(root / folder / "Language.dll")
            << R"({"strings": {"103": ")" << title << R"("}})";
    };
    const std::vector<std::string> folders{current.Path().string(), installed.Path().string()};
    const auto title = [&](std::uint16_t id) -> std::string {
        const auto bundle = app::LoadLanguageLibraryFromFirst(folders, id);
        return bundle ? *bundle->String(103) : "English";
    };
    add(installed.Path(), "1043", "installed Dutch");
    // The first lookup finds 1043 only in the installed folder, and the empty current/1043 folder,
    // having no library, is skipped. current/19 then wins over installed/1043, because the whole
    // current folder, language and primary, is searched before the next folder; current/1043 wins
    // over current/19; and 1031 exists nowhere, so English is used.
    EXPECT_EQ(title(1043), "installed Dutch");       // only beside the executable
    fs::create_directories(current.Path() / "1043"); // a folder without a library
    EXPECT_EQ(title(1043), "installed Dutch");
    add(current.Path(), "19", "current Dutch");
    EXPECT_EQ(title(1043), "current Dutch"); // the current folder's primary language first
    add(current.Path(), "1043", "current Dutch (NL)");
    EXPECT_EQ(title(1043), "current Dutch (NL)");
    EXPECT_EQ(title(1031), "English");

    // The configuration dialog offers the same folders' languages, each once.
    fs::create_directories(installed.Path() / "1031");
    std::vector<std::uint32_t> ids;
    for (const app::LanguageEntry& entry : app::ListLanguageFoldersIn(folders))
        ids.push_back(entry.id);
    ASSERT_EQ(ids.size(), 3u);
    std::sort(ids.begin(), ids.begin() + 2); // one folder's own order is the file system's
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{19, 1043, 1031}));
}

// nl_NL gives 1043, nl_BE gives 2067 and de_DE@euro gives 1031; English, C, POSIX, empty and
// unknown locales all give 1033.
TEST(DefaultLanguage, FollowsTheLocaleName) {
    struct Case {
        const char* locale;
        std::uint16_t id;
    };
    for (const Case& c : {Case{"nl_NL.UTF-8", 1043}, Case{"nl_BE", 2067}, Case{"de_DE@euro", 1031},
                          Case{"en_US.UTF-8", 1033}, Case{"C", 1033}, Case{"POSIX", 1033},
                          Case{"", 1033}, Case{"xx_YY", 1033}}) {
        EXPECT_EQ(app::LanguageIdForLocale(c.locale), c.id) << c.locale;
    }
}

TEST(DefaultLanguage, ReadsTheEnvironmentInPriorityOrder) {
    // LC_ALL is set but empty, so it is passed over for LC_MESSAGES; then LANG is used, and with
    // neither set the result is 1033.
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
    setenv("LANG", "nl_NL.UTF-8", 1);
    EXPECT_EQ(app::GetDefaultUiLanguage(), 1031);
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(app::GetDefaultUiLanguage(), 1043);
    unsetenv("LANG");
    EXPECT_EQ(app::GetDefaultUiLanguage(), 1033);
}

} // namespace
