/*
 * Exercises the settings layer: where dhcpsrv.ini lies and how long its path may be, where the
 * state folder is, how managed numbers and the shutdown flag are written, how the TraceFile key is
 * checked, and how a write backs off from a held lock. SettingsTest points the module's global ini
 * path at the settings file in a fresh temporary folder before each test, so each test of the
 * fixture works on its own file. Results are read back both through the settings functions and
 * through the platform profile functions, so the two readers must agree.
 */
#include "platform/file_lock.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_lines.h"
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    // Every settings call uses the path set here, so this must come before any read or write in
    // the test.
    void SetUp() override { settings::SetIniPath((dir_ / "dhcpsrv.ini").string()); }
    void WriteFile(const std::string& text) {
        std::ofstream(dir_ / "dhcpsrv.ini", std::ios::binary) << text;
    }
    testsupport::TempDir temp_{"zelkor-settings"};
    // dir_ is a reference to temp_'s path and is declared after temp_, so it binds to an already
    // constructed member.
    const fs::path& dir_ = temp_.Path();
};

TEST(IniPath, LiesBesideTheExecutable) {
    // With the path cleared, LocateIniFile must find the file beside the running executable, which
    // /proc/self/exe names on Linux.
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
        // The marker is removed first so no earlier case's file carries over.
        fs::remove(dir_ / "state-folder");
        if (c.marker != nullptr)
            std::ofstream(dir_ / "state-folder", std::ios::binary) << c.marker;
        // Only the first line counts, a trailing CR, newline or slash is dropped, and a relative
        // or empty marker falls back to the folder itself.
        EXPECT_EQ(settings::StateFolderFor(folder), c.expected) << (c.marker ? c.marker : "none");
    }
    // An empty folder gives an empty state folder.
    EXPECT_EQ(settings::StateFolderFor(""), "");
}

TEST_F(SettingsTest, ManagedNumbersCarryTheComment) {
    EXPECT_EQ(settings::FormatManagedNumber(12), "12   ; Do not modify manualy");
    EXPECT_EQ(settings::FormatManagedNumber(-1), "-1   ; Do not modify manualy");
    settings::WriteIniString("General", "ADAPTER", settings::FormatManagedNumber(7));
    // The value is followed by three spaces and the comment, yet reads back as 7, so the comment
    // does not disturb ReadIniInt.
    EXPECT_EQ(settings::ReadIniInt("General", "ADAPTER", -1), 7);
    EXPECT_EQ(settings::ReadIniInt("General", "LANGUAGE", -1), -1);
}

TEST_F(SettingsTest, RecreateKeepsOnlyTheRepairFlag) {
    for (const char* flag : {"1", "0", "7   ; odd", "x"}) {
        WriteFile(std::string("[General]\nADAPTER=3\nLAST_DEVICE=169.254.1.2\nShutDownIncorrect=") +
                  flag + "\n[Settings]\nTrace=1\n");
        settings::EditIni(&settings::KeepOnlyShutdownFlag);
        const std::string path = settings::IniPath();
        // The cases treat "1" and "7   ; odd" as a pending flag and "0" and "x" as not pending.
        const bool pending = std::string(flag) == "1" || flag[0] == '7';
        EXPECT_EQ(platform::ReadProfileString(path, "General", "ShutDownIncorrect", "?"),
                  pending ? "1" : "0");
        // Every other key and section, here ADAPTER, LAST_DEVICE and the whole Settings section,
        // is removed.
        EXPECT_EQ(platform::ListProfileSections(path), std::vector<std::string>{"General"});
        EXPECT_EQ(platform::ListProfileKeys(path, "General"),
                  std::vector<std::string>{"ShutDownIncorrect"});
    }
}

TEST_F(SettingsTest, RecreateWithoutFileWritesZero) {
    // With no file at all, the rewritten flag is 0.
    settings::EditIni(&settings::KeepOnlyShutdownFlag);
    EXPECT_EQ(settings::ReadIniInt("General", "ShutDownIncorrect", -1), 0);
}

TEST_F(SettingsTest, NamesWhyTheFileCannotBeKept) {
    EXPECT_EQ(settings::DescribeAccessProblem(), "");
    // A settings path inside a missing folder: the problem is described, reads give the default
    // and writes fail.
    settings::SetIniPath((dir_ / "gone" / "dhcpsrv.ini").string());
    EXPECT_NE(settings::DescribeAccessProblem().find("cannot write in"), std::string::npos);
    EXPECT_EQ(settings::ReadIniInt("General", "ADAPTER", -1), -1);
    EXPECT_FALSE(settings::WriteIniString("General", "ADAPTER", "1"));
}

// Whoever may write the settings file must not choose which file the trace
// appends to: TraceFile names a file in the settings file's folder, or the
// default is used and the trace says why.
TEST_F(SettingsTest, TraceFileIsAPlainNameInTheStateFolder) {
    const std::string folder = dir_.string();
    const std::string fallback = folder + "/dhcptrc.txt";
    const struct {
        const char* value; // nullptr: no key
        std::string path;
        bool refused;
    } cases[] = {
        {nullptr, fallback, false},      {"mytrace.log", folder + "/mytrace.log", false},
        {"/tmp/x", fallback, true},      {"../x", fallback, true},
        {"sub/x", fallback, true},       {"", fallback, true},
        {".", fallback, true},           {"..", fallback, true},
        {"dhcpsrv.ini", fallback, true}, {"/home/technician/.bashrc", fallback, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "no key");
        WriteFile(c.value != nullptr ? std::string("[Settings]\nTraceFile=") + c.value + "\n"
                                     : std::string("[Settings]\n"));
        const settings::TraceFileChoice choice = settings::ChooseTraceFile();
        EXPECT_EQ(choice.path, c.path);
        // Each refusal names the configured value and falls back to dhcptrc.txt in the folder;
        // absolute paths, parent or sub folders, empty, ".", ".." and the settings file itself are
        // all refused.
        EXPECT_EQ(choice.refusal, c.refused ? std::string("TraceFile \"") + c.value +
                                                  "\" refused: only a file name in the state "
                                                  "folder; dhcptrc.txt used"
                                            : std::string());
    }
    // A name that would not fit 280 bytes beside the folder is refused, not cut short.
    WriteFile("[Settings]\nTraceFile=" + std::string(280, 'n') + "\n");
    const settings::TraceFileChoice choice = settings::ChooseTraceFile();
    EXPECT_EQ(choice.path, fallback);
    EXPECT_FALSE(choice.refusal.empty());
}

// The refusal is the first line of the trace it speaks of, and the log gets it too.
TEST_F(SettingsTest, InitTraceWritesWhyTheConfiguredFileWasRefused) {
    WriteFile("[Settings]\nTraceFile=../x\n");
    testsupport::TraceLines logged;
    settings::InitTrace(logged.Sink());
    // The trace is reset before logged goes out of scope, so later writes no longer reach its
    // sink.
    trace::TraceInit(nullptr, "");
    const std::string refusal =
        "TraceFile \"../x\" refused: only a file name in the state folder; dhcptrc.txt used";
    EXPECT_EQ(logged.Lines(), std::vector<std::string>{refusal});
    std::ifstream in(dir_ / "dhcptrc.txt", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // The refusal is the file's only line: stamped, ending in CR LF, and the same text reaches the
    // log without a stamp.
    EXPECT_TRUE(content.ends_with("] " + refusal + "\r\n")) << content;
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1) << content;
}

// Another process keeping the lock beside the settings file: a write gives
// up after its wait, says why in the trace and leaves the file as it was.
TEST_F(SettingsTest, AWriteGivesUpOnALockHeldElsewhere) {
    WriteFile("[General]\nLAST_DEVICE=169.254.1.2\n");
    const std::string path = settings::IniPath();
    testsupport::TraceLines logged;
    trace::TraceInit(logged.Sink(), "");
    {
        // A lock opened in this process excludes the settings write just as one held by another
        // process would.
        const platform::FileLock held(path); // another open file: excludes us as a process would
        ASSERT_TRUE(held.Held());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(settings::WriteIniString("General", "LAST_DEVICE", "169.254.1.3"));
        // The write must give up after a bounded wait rather than block until the lock is freed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    }
    trace::TraceInit(nullptr, "");
    EXPECT_EQ(logged.Lines(),
              std::vector<std::string>{"Settings file locked by another process: " + path});
    EXPECT_EQ(platform::ReadProfileString(path, "General", "LAST_DEVICE", ""), "169.254.1.2");
    // Once the lock is released, the same write succeeds.
    EXPECT_TRUE(settings::WriteIniString("General", "LAST_DEVICE", "169.254.1.3"));
}

TEST(IniPathCapacity, APathThatDoesNotFitIsRefused) {
    const std::string name = "/dhcpsrv.ini";
    // The limit is 280 bytes including the terminator, so 279 characters fit, one more gives an
    // empty path, and so does an empty folder.
    const std::string fits(279 - name.size(), 'd'); // 279 characters plus the terminator
    EXPECT_EQ(settings::ComposeIniPath(fits), fits + name);
    EXPECT_EQ(settings::ComposeIniPath(fits + "d"), "");
    EXPECT_EQ(settings::ComposeIniPath(""), "");
}

} // namespace
