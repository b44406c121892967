#include "app/core/languages.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class LanguageFolders : public ::testing::Test {
  protected:
    void AddLibrary(const std::string& folder, const std::string& content) {
        fs::create_directories(dir_ / folder);
        std::ofstream(dir_ / folder / "Language.dll", std::ios::binary) << content;
    }
    testsupport::TempDir temp_{"zelkor-languages"};
    const fs::path& dir_ = temp_.Path();
};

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

TEST_F(LanguageFolders, FallsBackToThePrimaryLanguage) {
    AddLibrary("19", R"({"strings": {"103": "Tolvik Zelkor NL"}})");
    const auto bundle = app::LoadLanguageLibraryFrom(dir_.string(), 2067);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(*bundle->String(103), "Tolvik Zelkor NL");
    EXPECT_EQ(app::LoadLanguageLibraryFrom(dir_.string(), 1031), nullptr);
}

TEST_F(LanguageFolders, BrokenLibraryFallsBackToEnglish) {
    AddLibrary("1043", std::string("MZ\x90\0\x03\0garbage", 13));
    EXPECT_EQ(app::LoadLanguageLibraryFrom(dir_.string(), 1043), nullptr);
    AddLibrary("1036", R"({"strings": {"201": "Non connecté"}, "dialogs": {"103": 42}})");
    const auto partial = app::LoadLanguageLibraryFrom(dir_.string(), 1036);
    ASSERT_NE(partial, nullptr);
    const res::ResourceModule module(partial);
    EXPECT_EQ(*module.String(201), "Non connecté");
    EXPECT_EQ(*module.String(209), "Select an Dived-orodor from the list.");
    ASSERT_NE(module.Dialog(103), nullptr); // the malformed dialog comes from English
    EXPECT_EQ(module.Dialog(103)->caption, "About zelkor");
}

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
