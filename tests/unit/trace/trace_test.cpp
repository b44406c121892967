#include "dhcpsrv/texts.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_lines.h"
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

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
        platform::WriteProfileString(settings::IniPath(), "Settings", "TraceFile", "dhcptrc.txt");
        settings::InitTrace(logged_.Sink());
    }
    void TearDown() override { settings::InitTrace(nullptr); }
    fs::path TraceFile() const { return dir_ / "dhcptrc.txt"; }
    fs::path BackupFile() const { return dir_ / "dhcptrc.bak"; }
    testsupport::TraceLines logged_;
    testsupport::TempDir temp_{"zelkor-trace"};
    const fs::path& dir_ = temp_.Path();
};

TEST_F(TraceTest, WritesStampAndTextEndingEveryFileLine) {
    trace::TraceMessage("Configure ini file");
    trace::TraceMessage("Release %s\r\n", "169.254.1.2");
    const std::regex expected(R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] Configure ini file\r\n)"
                              R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] Release 169\.254\.1\.2\r\n)");
    EXPECT_TRUE(std::regex_match(ReadFile(TraceFile()), expected)) << ReadFile(TraceFile());
    ASSERT_EQ(logged_.Lines().size(), 2u);
    EXPECT_EQ(logged_.Lines()[1], "Release 169.254.1.2\r\n"); // the log gets no stamp
}

// The writer owns the file's line ends: a message without one is followed by
// "\r\n", then the next stamp; one that ends in "\r\n" or "\n" is written byte
// for byte. Any other CR or LF is shown as "\xNN", in the file and the log
// alike, so no text brings a line of its own.
TEST_F(TraceTest, MessageWithoutLineEndIsFollowedByALineBreakThenTheNextStamp) {
    const std::string stamp = R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] )";
    struct Case {
        const char* message;
        const char* inFile; // a pattern, after the stamp
        const char* logged; // nullptr: the message itself
    };
    for (const Case& c : {Case{"Release IP address", "Release IP address\r\n", nullptr},
                          Case{"Adapter found\n", "Adapter found\n", nullptr},
                          Case{"Adapter found\r\n", "Adapter found\r\n", nullptr},
                          Case{"ends in CR\r",
                               R"(ends in CR\\x0D)"
                               "\r\n",
                               R"(ends in CR\x0D)"},
                          Case{"", "\r\n", nullptr}}) {
        std::filesystem::remove(TraceFile());
        logged_.Clear();
        trace::TraceWrite(c.message);
        trace::TraceWrite("next\r\n");
        const std::string content = ReadFile(TraceFile());
        EXPECT_TRUE(std::regex_match(content, std::regex(stamp + c.inFile + stamp + "next\r\n")))
            << c.message << " -> " << content;
        ASSERT_EQ(logged_.Lines().size(), 2u);
        EXPECT_EQ(logged_.Lines()[0], c.logged != nullptr ? c.logged : c.message);
    }
}

// Text from a request, a device or the settings file inside a message: a
// settings file's VENDORCLASS that holds a line break and a shell command, or
// a request's class holding a forged stamp, stays inside its one line; the
// fixed texts with their tab and their own line end stay byte for byte.
TEST_F(TraceTest, ControlCharactersInATextStayInItsLine) {
    struct Case {
        const char* format;
        const char* text;
        std::string line; // in the file, after the stamp, and in the log
    };
    const Case cases[] = {
        {dhcpsrv::texts::kVendorClassOnly, "Dived\r\necho owned >> ~/.bashrc\n",
         R"(Only performing auto-configuration for clients with Vendor Class: Dived\x0D\x0Aecho owned >> ~/.bashrc\x0A)"
         "\r\n"},
        {dhcpsrv::texts::kVendorClassMismatch, "x\n[12/13/2026 20:00:00] forged\r",
         R"(Vendor class mismatch (x\x0A[12/13/2026 20:00:00] forged\x0D))"
         "\r\n"},
        {"%s", "bell\a, escape\x1b[2J, delete\x7f and\ttab",
         R"(bell\x07, escape\x1B[2J, delete\x7F and)"
         "\ttab"},
        {"%s", "\tUnable to open handle.\n", "\tUnable to open handle.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fs::remove(TraceFile());
        logged_.Clear();
        trace::TraceMessage(c.format, c.text);
        const std::string content = ReadFile(TraceFile());
        ASSERT_GE(content.size(), 22u);
        const std::string written = content.substr(22);
        const std::string expected =
            c.line.ends_with('\n') ? c.line : c.line + "\r\n"; // the writer ends the line
        EXPECT_EQ(written, expected);
        EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1) << content;
        ASSERT_EQ(logged_.Lines().size(), 1u);
        EXPECT_EQ(logged_.Lines()[0], c.line);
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
        EXPECT_EQ(logged_.Lines().size(), 3u); // the log window does not wait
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
    EXPECT_EQ(trace::MakeBackupPath("/opt/z.d/trace"), "/opt/z.d/trace.bak"); // beside the trace
    EXPECT_EQ(trace::BackupPath(), (dir_ / "dhcptrc.bak").string());
}

TEST_F(TraceTest, CutsMessagesAt515Characters) {
    const std::string longText(1000, 'x');
    EXPECT_EQ(trace::TraceMessage("%s", longText.c_str()), 515);
    ASSERT_EQ(logged_.Lines().size(), 1u);
    EXPECT_EQ(logged_.Lines()[0].size(), 515u);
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

// Another user links the trace's names to the technician's own files: the
// trace never writes, empties or moves them, even at the rotation limit; a
// FIFO at the name does not hold the writer. What is at the name goes aside
// as the previous generation, and a fresh trace of the shared mode begins.
TEST_F(TraceTest, LinksAndFifosAtTheTraceNamesAreNeverWrittenThrough) {
    const fs::path kept = dir_ / "private";
    const fs::path secret = dir_ / "secret";
    const std::string full(128000, 'p'); // as large as a trace due for rotation
    std::ofstream(kept, std::ios::binary) << full;
    std::ofstream(secret, std::ios::binary) << "secret";
    fs::create_symlink(kept, TraceFile());
    fs::create_symlink(secret, BackupFile());
    trace::TraceMessage("after the link\r\n");
    EXPECT_EQ(ReadFile(kept), full);
    EXPECT_EQ(ReadFile(secret), "secret");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(TraceFile())));
    EXPECT_NE(ReadFile(TraceFile()).find("] after the link\r\n"), std::string::npos);
    EXPECT_EQ(fs::status(TraceFile()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::group_write);

    fs::remove(TraceFile());
    ASSERT_EQ(::mkfifo(TraceFile().c_str(), 0666), 0);
    trace::TraceMessage("after the FIFO\r\n");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(TraceFile())));
    EXPECT_NE(ReadFile(TraceFile()).find("] after the FIFO\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(kept), full);
    EXPECT_EQ(ReadFile(secret), "secret");
}

TEST_F(TraceTest, UnwritableTracePathStillFeedsTheLog) {
    trace::TraceInit(logged_.Sink(), (dir_ / "missing" / "trace.txt").string());
    trace::TraceMessage("still logged\r\n");
    ASSERT_EQ(logged_.Lines().size(), 1u);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

} // namespace
