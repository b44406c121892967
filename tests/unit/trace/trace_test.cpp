#include "platform/profile.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex linesMutex;
std::vector<std::string> loggedLines;

void RecordLine(const char* text) {
    std::lock_guard lock(linesMutex);
    loggedLines.emplace_back(text);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings::SetIniPath((dir_ / "dhcpsrv.ini").string());
        platform::WriteProfileString(settings::IniPath(), "Settings", "TraceFile",
                                     (dir_ / "dhcptrc.txt").string());
        loggedLines.clear();
        trace::TraceInit(&RecordLine, settings::ConfiguredTracePath());
    }
    void TearDown() override { trace::TraceInit(nullptr, settings::ConfiguredTracePath()); }
    fs::path TraceFile() const { return dir_ / "dhcptrc.txt"; }
    fs::path BackupFile() const { return dir_ / "dhcptrc.bak"; }
    testsupport::TempDir temp_{"zelkor-trace"};
    const fs::path& dir_ = temp_.Path();
};

TEST_F(TraceTest, WritesStampAndTextEndingEveryFileLine) {
    trace::TraceMessage("Configure ini file");
    trace::TraceMessage("Release %s\r\n", "169.254.1.2");
    const std::regex expected(R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] Configure ini file\r\n)"
                              R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] Release 169\.254\.1\.2\r\n)");
    EXPECT_TRUE(std::regex_match(ReadFile(TraceFile()), expected)) << ReadFile(TraceFile());
    ASSERT_EQ(loggedLines.size(), 2u);
    EXPECT_EQ(loggedLines[1], "Release 169.254.1.2\r\n"); // the log gets no stamp
}

// The writer owns the file's line ends: a message without one is followed by
// "\r\n", then the next stamp; one that ends in "\r\n" or "\n" is written byte
// for byte. The log window gets every text unchanged.
TEST_F(TraceTest, MessageWithoutLineEndIsFollowedByALineBreakThenTheNextStamp) {
    const std::string stamp = R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] )";
    struct Case {
        const char* message;
        const char* inFile; // a pattern, after the stamp
    };
    for (const Case& c : {Case{"Release IP address", "Release IP address\r\n"},
                          Case{"Adapter found\n", "Adapter found\n"},
                          Case{"Adapter found\r\n", "Adapter found\r\n"},
                          Case{"ends in CR\r", "ends in CR\r\r\n"}, Case{"", "\r\n"}}) {
        std::filesystem::remove(TraceFile());
        loggedLines.clear();
        trace::TraceWrite(c.message);
        trace::TraceWrite("next\r\n");
        const std::string content = ReadFile(TraceFile());
        EXPECT_TRUE(std::regex_match(content, std::regex(stamp + c.inFile + stamp + "next\r\n")))
            << c.message << " -> " << content;
        ASSERT_EQ(loggedLines.size(), 2u);
        EXPECT_EQ(loggedLines[0], c.message);
    }
}

TEST_F(TraceTest, StampPutsTheMonthFirst) {
    EXPECT_EQ(trace::FormatStamp(1, 2, 2026, 3, 4, 5), "[01/02/2026 03:04:05] ");
    EXPECT_EQ(trace::FormatStamp(12, 31, 999, 23, 59, 9), "[12/31/999 23:59:09] ");
}

TEST_F(TraceTest, RotatesAtTheLimitExactly) {
    struct Case {
        std::size_t existing;
        bool rotated;
    };
    for (const Case& c : {Case{127999, false}, Case{128000, true}, Case{200000, true}}) {
        fs::remove(BackupFile());
        std::ofstream(TraceFile(), std::ios::binary | std::ios::trunc)
            << std::string(c.existing, 'a');
        trace::TraceWrite("next\r\n");
        const std::string content = ReadFile(TraceFile());
        EXPECT_EQ(fs::exists(BackupFile()), c.rotated) << c.existing;
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(BackupFile()), c.existing);
            EXPECT_EQ(content.substr(0, 1), "[");
            EXPECT_EQ(content.size(), 22u + 6u);
        } else {
            EXPECT_EQ(content.size(), c.existing + 22u + 6u);
        }
    }
}

// A batch writes its lines when it closes, and rotates exactly where single
// messages would: before the first line that finds the file at the limit.
TEST_F(TraceTest, BatchWritesOnCloseAndRotatesWhereSingleMessagesWould) {
    std::ofstream(TraceFile(), std::ios::binary | std::ios::trunc) << std::string(127990, 'a');
    {
        const trace::Batch batch;
        for (const char* text : {"one\r\n", "two\r\n", "six\r\n"})
            trace::TraceWrite(text);
        EXPECT_EQ(loggedLines.size(), 3u); // the log window does not wait
        EXPECT_EQ(fs::file_size(TraceFile()), 127990u);
    }
    EXPECT_EQ(fs::file_size(BackupFile()), 127990u + 27u);
    const std::string content = ReadFile(TraceFile());
    ASSERT_EQ(content.size(), 2 * 27u) << content;
    EXPECT_EQ(content.substr(22, 5), "two\r\n");
    EXPECT_EQ(content.substr(27 + 22, 5), "six\r\n");
}

TEST_F(TraceTest, BackupPathReplacesTheLastDot) {
    EXPECT_EQ(trace::MakeBackupPath("/opt/z/dhcptrc.txt"), "/opt/z/dhcptrc.bak");
    EXPECT_EQ(trace::MakeBackupPath("/opt/z/trace"), "/opt/z/trace.bak");
    EXPECT_EQ(trace::MakeBackupPath("/opt/z.d/trace"), "/opt/z.bak"); // a folder's dot counts too
    EXPECT_EQ(trace::BackupPath(), (dir_ / "dhcptrc.bak").string());
}

TEST_F(TraceTest, CutsMessagesAt515Characters) {
    const std::string longText(1000, 'x');
    EXPECT_EQ(trace::TraceMessage("%s", longText.c_str()), 515);
    ASSERT_EQ(loggedLines.size(), 1u);
    EXPECT_EQ(loggedLines[0].size(), 515u);
}

TEST_F(TraceTest, ConcurrentWritersNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kMessages = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i)
                trace::TraceMessage("writer %d message %03d %s\r\n", t, i, "padding-padding");
        });
    }
    for (auto& writer : writers)
        writer.join();
    std::istringstream lines(ReadFile(TraceFile()));
    const std::regex line(
        R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] writer \d message \d{3} padding-padding\r)");
    int count = 0;
    for (std::string text; std::getline(lines, text); ++count)
        ASSERT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(count, kThreads * kMessages);
}

TEST_F(TraceTest, AFileDeletedOrReplacedBetweenMessagesIsFollowed) {
    trace::TraceMessage("one\r\n");
    fs::remove(TraceFile());
    trace::TraceMessage("two\r\n");
    EXPECT_NE(ReadFile(TraceFile()).find("] two\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(TraceFile()).find("one"), std::string::npos);

    std::ofstream(dir_ / "other.txt") << "kept\n";
    fs::rename(dir_ / "other.txt", TraceFile());
    trace::TraceMessage("three\r\n");
    const std::string text = ReadFile(TraceFile());
    EXPECT_EQ(text.rfind("kept\n", 0), 0u) << text;
    EXPECT_NE(text.find("] three\r\n"), std::string::npos);
}

TEST_F(TraceTest, UnwritableTracePathStillFeedsTheLog) {
    platform::WriteProfileString(settings::IniPath(), "Settings", "TraceFile",
                                 (dir_ / "missing" / "trace.txt").string());
    trace::TraceInit(&RecordLine, settings::ConfiguredTracePath());
    trace::TraceMessage("still logged\r\n");
    ASSERT_EQ(loggedLines.size(), 1u);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

} // namespace
