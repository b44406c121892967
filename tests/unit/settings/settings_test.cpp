#include "platform/profile.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { settings::SetIniPath((dir_ / "dhcpsrv.ini").string()); }
    void WriteFile(const std::string& text) {
        std::ofstream(dir_ / "dhcpsrv.ini", std::ios::binary) << text;
    }
    testsupport::TempDir temp_{"zelkor-settings"};
    const fs::path& dir_ = temp_.Path();
};

TEST(IniPath, LiesBesideTheExecutable) {
    settings::SetIniPath("");
    settings::LocateIniFile();
    const fs::path path = settings::IniPath();
    EXPECT_EQ(path.filename(), "dhcpsrv.ini");
    EXPECT_EQ(path.parent_path(), fs::canonical("/proc/self/exe").parent_path());
}

// An install names the shared state folder beside its executables; a build or
// a portable copy keeps its state beside itself.
TEST_F(SettingsTest, StateFolderComesFromTheInstallMarker) {
    const std::string folder = dir_.string();
    const struct {
        const char* marker; // nullptr: no marker file
        std::string expected;
    } cases[] = {
        {nullptr, folder},
        {"/var/lib/tolvik-zelkor\n", "/var/lib/tolvik-zelkor"},
        {"/var/lib/tolvik-zelkor/\r\nignored\n", "/var/lib/tolvik-zelkor"},
        {"relative/place\n", folder},
        {"", folder},
    };
    for (const auto& c : cases) {
        fs::remove(dir_ / "state-folder");
        if (c.marker != nullptr)
            std::ofstream(dir_ / "state-folder", std::ios::binary) << c.marker;
        EXPECT_EQ(settings::StateFolderFor(folder), c.expected) << (c.marker ? c.marker : "none");
    }
    EXPECT_EQ(settings::StateFolderFor(""), "");
}

TEST_F(SettingsTest, ManagedNumbersCarryTheComment) {
    EXPECT_EQ(settings::FormatManagedNumber(12), "12   ; Do not modify manualy");
    EXPECT_EQ(settings::FormatManagedNumber(-1), "-1   ; Do not modify manualy");
    settings::WriteIniString("General", "ADAPTER", settings::FormatManagedNumber(7));
    EXPECT_EQ(settings::ReadIniInt("General", "ADAPTER", -1), 7);
    EXPECT_EQ(settings::ReadIniInt("General", "LANGUAGE", -1), -1);
}

TEST_F(SettingsTest, RecreateKeepsOnlyTheRepairFlag) {
    for (const char* flag : {"1", "0", "7   ; odd", "x"}) {
        WriteFile(std::string("[General]\nADAPTER=3\nLAST_DEVICE=169.254.1.2\nShutDownIncorrect=") +
                  flag + "\n[Settings]\nTrace=1\n");
        settings::RecreateIniKeepingShutdownFlag();
        const std::string path = settings::IniPath();
        const bool pending = std::string(flag) == "1" || flag[0] == '7';
        EXPECT_EQ(platform::ReadProfileString(path, "General", "ShutDownIncorrect", "?"),
                  pending ? "1" : "0");
        EXPECT_EQ(platform::ListProfileSections(path), std::vector<std::string>{"General"});
        EXPECT_EQ(platform::ListProfileKeys(path, "General"),
                  std::vector<std::string>{"ShutDownIncorrect"});
    }
}

TEST_F(SettingsTest, RecreateWithoutFileWritesZero) {
    settings::RecreateIniKeepingShutdownFlag();
    EXPECT_EQ(settings::ReadIniInt("General", "ShutDownIncorrect", -1), 0);
}

TEST_F(SettingsTest, NamesWhyTheFileCannotBeKept) {
    EXPECT_EQ(settings::DescribeAccessProblem(), "");
    settings::SetIniPath((dir_ / "gone" / "dhcpsrv.ini").string());
    EXPECT_NE(settings::DescribeAccessProblem().find("cannot write in"), std::string::npos);
    EXPECT_EQ(settings::ReadIniInt("General", "ADAPTER", -1), -1);
    EXPECT_FALSE(settings::WriteIniString("General", "ADAPTER", "1"));
}

TEST(IniPathCapacity, APathThatDoesNotFitIsRefused) {
    const std::string name = "/dhcpsrv.ini";
    const std::string fits(279 - name.size(), 'd'); // 279 characters plus the terminator
    EXPECT_EQ(settings::ComposeIniPath(fits), fits + name);
    EXPECT_EQ(settings::ComposeIniPath(fits + "d"), "");
    EXPECT_EQ(settings::ComposeIniPath(""), "");
}

} // namespace
