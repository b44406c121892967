/*
 * Tests the settings-file functions that read, write, delete and list INI entries by path, along
 * with EditProfile, ProfileSnapshot and the executable path lookup. The ProfileTest fixture gives
 * each test a settings.ini path inside a temporary folder and does not create the file.
 * Table-driven cases pin the parsing and the byte-exact results of edits. Further tests use
 * threads, forked processes, SIGKILL, file size limits, links and FIFOs to check that the file is
 * replaced whole, that concurrent edits lose no keys and that no temporary or lock file is left in
 * the folder.
 */
#include "platform/process_info.h"
#include "platform/profile.h"
#include "platform/profile_cache.h"
#include "temp_folder.h"
#include "tests/support/in_child.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::string_literals;
using platform::DeleteProfileKey;
using platform::DeleteProfileSection;
using platform::ListProfileKeys;
using platform::ListProfileSections;
using platform::ReadProfileInt;
using platform::ReadProfileString;
using platform::WriteProfileString;

namespace {

// Fixture used by the file tests; Put and Get move whole byte strings in and out of path_, and
// Entries from the base fixture is used to check which names the folder holds.
class ProfileTest : public TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // Only the path is set here; the file exists only once a test writes it, which MissingFile
        // relies on.
        path_ = dir_ + "/settings.ini";
    }

    void Put(const std::string& bytes) const { PutFile(path_, bytes); }
    std::string Get() const { return GetFile(path_); }

    std::string path_;
};

// One row of the read table: a whole file, a section and key to look up, and the string and
// integer each read must return.
struct ReadCase {
    const char* what;
    std::string file;
    const char* section;
    const char* key;
    std::string text; // expected string read with default "DEF"
    int number;       // expected int read with default -5
};

TEST_F(ProfileTest, ReadsLikeThePrivateProfileFunctions) {
    // The integer reads take an optional sign and leading digits and wrap at 32 bits: 4294967297
    // is 2^32 + 1 and gives 1, and 2147483648 is one past INT_MAX and gives INT_MIN. For duplicate
    // keys or sections the first one wins, and a lone CR ends a line like LF does.
    const ReadCase cases[] = {
        {"number then comment", "[S]\nK=7   ; Do not modify manualy\n", "S", "K",
         "7   ; Do not modify manualy", 7},
        {"no leading number", "[S]\nK=abc12\n", "S", "K", "abc12", 0},
        {"empty value is present", "[S]\nK=\n", "S", "K", "", 0},
        {"plus sign", "[S]\nK=+1\n", "S", "K", "+1", 1},
        {"minus sign", "[S]\nK=-1\n", "S", "K", "-1", -1},
        {"letters after the number", "[S]\nK=42A\n", "S", "K", "42A", 42},
        {"sign without digits", "[S]\nK=- 1\n", "S", "K", "- 1", 0},
        {"overflow wraps at 32 bits", "[S]\nK=4294967297\n", "S", "K", "4294967297", 1},
        {"past INT_MAX", "[S]\nK=2147483648\n", "S", "K", "2147483648", INT_MIN},
        {"INT_MIN", "[S]\nK=-2147483648\n", "S", "K", "-2147483648", INT_MIN},
        {"absent key", "[S]\nOther=1\n", "S", "K", "DEF", -5},
        {"absent section", "[T]\nK=1\n", "S", "K", "DEF", -5},
        {"key before any section", "K=1\n[S]\n", "S", "K", "DEF", -5},
        {"double quotes stripped", "[S]\nK=\" a b \"\n", "S", "K", " a b ", 0},
        {"single quotes stripped", "[S]\nK='x'\n", "S", "K", "x", 0},
        {"quoted number", "[S]\nK=\"42\"\n", "S", "K", "42", 42},
        {"unmatched quotes kept", "[S]\nK=\"x'\n", "S", "K", "\"x'", 0},
        {"lone quote kept", "[S]\nK=\"\n", "S", "K", "\"", 0},
        {"one pair only", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\"", 0},
        {"inner quotes kept", "[S]\nK=a\"b\"\n", "S", "K", "a\"b\"", 0},
        {"names ignore case", "[sEcTiOn]\nkEy=1\n", "SECTION", "Key", "1", 1},
        {"blanks around names and values", "  [  S  ]  \n \t K \t=  v w \t\n", "S", "K", "v w", 0},
        {"first of duplicate keys", "[S]\nK=1\nk=2\n", "S", "K", "1", 1},
        {"first of duplicate sections", "[S]\nK=1\n[s]\nK=2\nJ=3\n", "S", "K", "1", 1},
        {"second duplicate section unreachable", "[S]\nK=1\n[s]\nJ=3\n", "S", "J", "DEF", -5},
        {"comment is no key", "[S]\n;K=9\n  ; K=9\n", "S", "K", "DEF", -5},
        {"line without = is no key", "[S]\nK\n", "S", "K", "DEF", -5},
        {"CRLF", "[S]\r\nK=v\r\nJ=2\r\n", "S", "K", "v", 0},
        {"lone CR ends a line", "[S]\rK=3\r", "S", "K", "3", 3},
        {"no final line end", "[S]\nK=last", "S", "K", "last", 0},
        {"header without closing bracket", "[S\nK=1\n", "S", "K", "1", 1},
        {"binary bytes and NUL around", "\0\xff\xfe=\x01\n[S\0]\nK=bad\n[S]\nK=5\n"s, "S", "K", "5",
         5},
        {"NUL inside a value", "[S]\nK=a\0b\n"s, "S", "K", "a\0b"s, 0},
        {"bracket inside a value", "[T]\nK=[S]\n[S]\nK=2\n", "S", "K", "2", 2},
        {"bracket after a comment sign", ";[S]\nK=1\n[S]\nK=3\n", "S", "K", "3", 3},
        {"header after a lone CR and blanks", "[T]\r \t\v[S]\rK=4\r", "S", "K", "4", 4},
        {"brackets before the header on one line", "[T]\r\nK=a[b[c\r\n[S]\r\nK=5", "S", "K", "5",
         5},
    };
    // Each row is written to the file afresh, so no row depends on the one before it.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.file);
        // An absent key or section gives the default DEF, while an empty value gives "" and counts
        // as present.
        EXPECT_EQ(ReadProfileString(path_, c.section, c.key, "DEF"), c.text);
        EXPECT_EQ(ReadProfileInt(path_, c.section, c.key, -5), c.number);
        // An edit reads the text its own way: it must find the same.
        EXPECT_EQ(platform::IniDocument(c.file).ReadString(c.section, c.key, "DEF"), c.text);
    }
}

// A section's keys are indexed when it is first asked for, and one cached text
// serves every thread: readers racing to the same section all find its keys.
TEST(ProfileSnapshotTest, ThreadsReadingOneSectionAtOnceAllFindItsKeys) {
    // Section S has 40 keys, Key0 to Key39, after a section [Other], so every lookup has to reach
    // the second section.
    std::string text = "[Other]\nK=1\n[S]\n";
    for (int i = 0; i < 40; ++i) {
        text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    // Every round builds a new snapshot, so the first index of section S is raced again in each of
    // the 20 rounds.
    for (int round = 0; round < 20; ++round) {
        const platform::ProfileSnapshot snapshot(text);
        std::atomic<int> wrong{0};
        // The barrier lets all four readers go at the same moment, so they reach the unindexed
        // section together.
        std::barrier start(4);
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                start.arrive_and_wait();
                for (int i = 39; i >= 0; --i) {
                    // Lower-case "s" and upper-case "KEY" test name matching without case through
                    // the snapshot, and the keys are read last to first.
                    const auto value = snapshot.Find("s", "KEY" + std::to_string(i));
                    // Adds 1 for each key whose value is not its own number, for example Key7 has
                    // to give "7".
                    wrong += value != std::optional<std::string_view>(std::to_string(i));
                }
            });
        }
        for (std::thread& reader : readers) {
            reader.join();
        }
        ASSERT_EQ(wrong.load(), 0) << "round " << round;
    }
}

TEST_F(ProfileTest, BufferSizeTruncates) {
    Put("[S]\nK=abcdef\n");
    // The size counts a terminator, so size n gives at most n - 1 characters: 0 and 1 give "", 6
    // gives "abcde" and 7 or more gives all of "abcdef".
    const std::pair<std::size_t, std::string> cases[] = {
        {0, ""}, {1, ""}, {4, "abc"}, {6, "abcde"}, {7, "abcdef"}, {100, "abcdef"},
    };
    for (const auto& [size, expected] : cases) {
        SCOPED_TRACE(size);
        EXPECT_EQ(ReadProfileString(path_, "S", "K", "", size), expected);
    }
    // The default is cut the same way, so "xyz" with size 3 becomes "xy".
    EXPECT_EQ(ReadProfileString(path_, "S", "Absent", "xyz", 3), "xy");
}

TEST_F(ProfileTest, MissingFile) {
    EXPECT_EQ(ReadProfileString(path_, "S", "K", "DEF"), "DEF");
    EXPECT_EQ(ReadProfileInt(path_, "S", "K", 9), 9);
    EXPECT_TRUE(ListProfileSections(path_).empty());
    EXPECT_TRUE(ListProfileKeys(path_, "S").empty());
    // Deleting from a file that does not exist counts as success, since nothing is left to delete.
    EXPECT_TRUE(DeleteProfileKey(path_, "S", "K"));
    EXPECT_TRUE(DeleteProfileSection(path_, "S"));
    EXPECT_FALSE(std::filesystem::exists(path_)) << "a delete must not create the file";

    // The first write creates the file with a header and the key, using LF line ends.
    ASSERT_TRUE(WriteProfileString(path_, "S", "K", "v"));
    EXPECT_EQ(Get(), "[S]\nK=v\n");
}

using Edit = std::function<bool(const std::string&)>;

// Each Edit is one file function with its arguments bound, so the table below can store its edits
// alongside their expected results.
Edit Write(const char* section, const char* key, const char* value) {
    return [=](const std::string& path) { return WriteProfileString(path, section, key, value); };
}
Edit EraseKey(const char* section, const char* key) {
    return [=](const std::string& path) { return DeleteProfileKey(path, section, key); };
}
Edit EraseSection(const char* section) {
    return [=](const std::string& path) { return DeleteProfileSection(path, section); };
}

// One row of the edit table: the whole file before the edit, the edit, and the whole file expected
// after it.
struct EditCase {
    const char* what;
    std::string before;
    Edit edit;
    std::string after;
};

// Whole-file expectations: an edit touches its own line and nothing else.
TEST_F(ProfileTest, EditsChangeOnlyTheirLines) {
    // A replaced line is written again as name=value in the file's own spelling of the name, and
    // any comment on that line is dropped. A new key goes after the section's last key, ahead of
    // any blank or comment lines that come before the next header. A file with no final line end
    // gets one only when a line is added after its last line.
    const EditCase cases[] = {
        {"replace keeps the name's spelling", "; top\n[sec]\nKEY = old ; c\nother\n",
         Write("SEC", "key", "new"), "; top\n[sec]\nKEY=new\nother\n"},
        {"new key after the section's last key", "[a]\nx=1\n; about b\n\n[b]\ny=2\n",
         Write("a", "z", "3"), "[a]\nx=1\nz=3\n; about b\n\n[b]\ny=2\n"},
        {"new key in a section without keys", "[a]\n[b]\n", Write("a", "z", "3"),
         "[a]\nz=3\n[b]\n"},
        {"new section at the end", "[a]\nx=1\n", Write("c", "k", "v"), "[a]\nx=1\n[c]\nk=v\n"},
        {"empty file", "", Write("a", "k", "v"), "[a]\nk=v\n"},
        {"names trimmed on writing", "", Write(" a ", " k ", "v"), "[a]\nk=v\n"},
        {"no final line end, new key", "[a]\nx=1", Write("a", "y", "2"), "[a]\nx=1\ny=2\n"},
        {"no final line end, new section", "[a]\nx=1", Write("b", "k", "v"),
         "[a]\nx=1\n[b]\nk=v\n"},
        {"no final line end, replaced key", "[a]\nx=1", Write("a", "x", "22"), "[a]\nx=22"},
        {"CRLF new key", "[a]\r\nx=1\r\n; c\r\n[b]\r\ny=2\r\n", Write("a", "z", "3"),
         "[a]\r\nx=1\r\nz=3\r\n; c\r\n[b]\r\ny=2\r\n"},
        {"CRLF new section", "[a]\r\nx=1\r\n", Write("b", "k", "v"),
         "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
        {"replace keeps each line's own line end", "[a]\r\nx=1\r\ny=2\n", Write("a", "x", "9"),
         "[a]\r\nx=9\r\ny=2\n"},
        {"first duplicate key written", "[a]\nk=1\nk=2\n[A]\nk=3\n", Write("A", "K", "9"),
         "[a]\nk=9\nk=2\n[A]\nk=3\n"},
        {"key of a later duplicate section goes to the first", "[a]\nx=1\n[b]\n[a]\nk=3\n",
         Write("a", "k", "9"), "[a]\nx=1\nk=9\n[b]\n[a]\nk=3\n"},
        {"garbage bytes kept", "\xff\0junk\x01\n[a]\r\nk=1\n\0\n"s, Write("a", "k", "2"),
         "\xff\0junk\x01\n[a]\r\nk=2\n\0\n"s},
        {"delete the first of duplicate sections", "[a]\nx=1\n; c\n[b]\ny=2\n[A]\nz=3\n",
         EraseSection("A"), "[b]\ny=2\n[A]\nz=3\n"},
        {"delete the last section", "; top\n[a]\nx=1\n[b]\ny=2", EraseSection("b"),
         "; top\n[a]\nx=1\n"},
        {"delete a missing section", "[a]\nx=1\n", EraseSection("b"), "[a]\nx=1\n"},
        {"delete a key", "[a]\r\nx=1\r\ny=2\r\n", EraseKey("a", "X"), "[a]\r\ny=2\r\n"},
        {"delete a missing key", "[a]\nx=1\n", EraseKey("a", "y"), "[a]\nx=1\n"},
    };
    // Every edit in the table, deletes of missing names included, has to report success.
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.before);
        EXPECT_TRUE(c.edit(path_));
        EXPECT_EQ(Get(), c.after);
    }
}

TEST_F(ProfileTest, RefusesWritesThatWouldNotReadBack) {
    const std::string before = "[a]\nk=1\n";
    // Each row would read back as something else: a CR or LF in the value, "=" in the key, "]" or
    // a line break in the section, a section of blanks only, an empty key, or a key starting with
    // "[" or ";".
    const std::array<const char*, 3> cases[] = {
        {"a", "k", "x\ny=1"}, {"a", "k", "x\r"},  {"a", "k=j", "v"},
        {"a]", "k", "v"},     {"a\nb", "k", "v"}, {" ", "k", "v"},
        {"a", "", "v"},       {"a", "[k", "v"},   {"a", ";k", "v"},
    };
    for (const auto& [section, key, value] : cases) {
        SCOPED_TRACE(testing::Message() << section << "|" << key << "|" << value);
        Put(before);
        EXPECT_FALSE(WriteProfileString(path_, section, key, value));
        // A refused write leaves the file unchanged to the byte.
        EXPECT_EQ(Get(), before);
    }
}

TEST_F(ProfileTest, ListsNamesInFileOrder) {
    // ";[c]" is a comment and "x[d]" is no header, and "[B]" repeats b without regard to case and
    // is dropped. Blanks before "[e]" and inside "[ a ]" are allowed.
    Put("[b]\n[ a ]\n;[c]\nx[d]\n[B]\n  [e]\nk=1\n");
    EXPECT_EQ(ListProfileSections(path_), (std::vector<std::string>{"b", "a", "e"}));

    Put("[s]\nb=1\na=2\n;c=3\nd\nB=4\n[t]\nq=1\n[S]\ne=5\n");
    // ";c" is a comment, "d" has no "=", "B" repeats b, and the keys of the later [S] cannot be
    // reached, so only b and a are listed.
    EXPECT_EQ(ListProfileKeys(path_, "S"), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(ListProfileKeys(path_, "t"), (std::vector<std::string>{"q"}));
    EXPECT_TRUE(ListProfileKeys(path_, "none").empty());
}

// Random bytes (NULs included), a 10 MB line and a file ending mid-line must not
// stop the keys around them from being read and written, and must survive as they are.
TEST_F(ProfileTest, GarbageAndHugeLinesStayAndDoNotDisturb) {
    // The fixed seed makes the random bytes the same on every run.
    std::mt19937 rng(7);
    auto garbage = [&rng](std::size_t n) {
        std::string bytes(n, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(rng() & 0xFF);
        }
        return bytes;
    };
    // 64 KiB of random bytes (NULs included) come before the first header.
    const std::string head = "; junk follows\n" + garbage(65536) + "\n";
    const std::string big(10 * 1024 * 1024, 'x');
    // The tail has no line end, so the file ends in the middle of a line.
    const std::string tail = garbage(65536) + "q";
    Put(head + "[S]\nBig=" + big + "\nK=5\n[Z]\n" + tail);

    EXPECT_EQ(ReadProfileInt(path_, "S", "K", -1), 5);
    // Size 16 leaves 15 characters of the 10 MB value.
    EXPECT_EQ(ReadProfileString(path_, "S", "Big", "", 16), std::string(15, 'x'));
    ASSERT_TRUE(WriteProfileString(path_, "S", "K", "6"));
    ASSERT_TRUE(WriteProfileString(path_, "S", "New", "1"));
    ASSERT_TRUE(WriteProfileString(path_, "T", "N", "1"));

    // K is changed where it stands, New follows it as the last key of S, and a line end is put
    // after the tail before [T] is appended.
    const std::string expected =
        head + "[S]\nBig=" + big + "\nK=6\nNew=1\n[Z]\n" + tail + "\n[T]\nN=1\n";
    // Compared with == rather than EXPECT_EQ so that a failure does not print both multi-megabyte
    // texts.
    EXPECT_TRUE(Get() == expected) << "bytes other than the written keys changed";
    EXPECT_EQ(ReadProfileInt(path_, "S", "K", -1), 6);
    EXPECT_EQ(ReadProfileInt(path_, "T", "N", -1), 1);
}

// Another user may plant a link or a FIFO at the settings file's name in a
// shared folder: neither is read or written through, and neither blocks.
TEST_F(ProfileTest, WriteKeepsModeAndRefusesLinksAndFifos) {
    Put("[S]\nK=1\n");
    // The file's mode is set to 0600 before the write, and the file written back must still have
    // mode 0600.
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    ASSERT_TRUE(WriteProfileString(path_, "S", "K", "2"));
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const std::string link = dir_ + "/link.ini";
    // The link's target is relative, so it points at the real settings.ini in the same folder.
    ASSERT_EQ(::symlink("settings.ini", link.c_str()), 0);
    const std::string fifo = dir_ + "/fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each path used here is a link or a FIFO: reads give the default, each kind of write fails,
    // and none of the calls may block on the FIFO.
    for (const std::string& planted : {link, fifo}) {
        SCOPED_TRACE(planted);
        EXPECT_EQ(ReadProfileString(planted, "S", "K", "DEF"), "DEF");
        EXPECT_FALSE(WriteProfileString(planted, "S", "K", "3"));
        EXPECT_FALSE(platform::EditProfile(
            planted, [](platform::IniDocument& doc) { doc.ReplaceAll("[S]\nK=4\n"); }));
        EXPECT_FALSE(DeleteProfileSection(planted, "S"));
    }
    // lstat looks at the link itself rather than at the file it points to.
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // The real file still has K=2, so none of the writes went through the link.
    EXPECT_EQ(Get(), "[S]\nK=2\n") << "written through the link";
    // The folder has the same three names, so no temporary file was left and neither planted name
    // was replaced.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo.ini", "link.ini", "settings.ini"}));
}

TEST_F(ProfileTest, WriteFailsWithoutAFolder) {
    // Two folders on the path do not exist, and the write must neither succeed nor create them.
    const std::string path = dir_ + "/no/such/settings.ini";
    EXPECT_FALSE(WriteProfileString(path, "S", "K", "v"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/no"));
}

TEST_F(ProfileTest, UnreadablePathIsNotOverwritten) {
    // A folder where the file should be: the read gives the default, writes and deletes fail, and
    // the folder is left as it was.
    ASSERT_TRUE(std::filesystem::create_directory(path_));
    EXPECT_EQ(ReadProfileString(path_, "S", "K", "DEF"), "DEF");
    EXPECT_FALSE(WriteProfileString(path_, "S", "K", "v"));
    EXPECT_FALSE(DeleteProfileKey(path_, "S", "K"));
    EXPECT_TRUE(std::filesystem::is_directory(path_));
}

// A write that fails half-way (here the file size limit stops the temp file even
// for root) leaves the old file as it was and no temp file behind.
TEST_F(ProfileTest, FailedWriteKeepsOldFile) {
    const std::string before = "; keep me\n[S]\nK=1\n";
    Put(before);
    // The fork confines the file size limit to the child, so the parent can still read and check
    // the file afterwards.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, going past the limit makes the write fail with an error rather
        // than kill the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // 512 bytes fits the old file but not one that carries the 4096-byte value.
        const rlimit limit{512, 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool written = WriteProfileString(path_, "S", "K", std::string(4096, 'v'));
        ::_exit(written ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write reported success";
    EXPECT_EQ(Get(), before);
    // The only name left is settings.ini, so the temporary file was removed after the failure.
    EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"});
}

// Root writes anywhere: the write is tried by nobody when the test runs as root.
TEST_F(ProfileTest, ReadOnlyFolderFailsCleanly) {
    const std::string before = "[S]\nK=1\n";
    Put(before);
    // The folder is made read-only inside the unprivileged run, and the run returns "" when every
    // step went as expected or a message naming the step that did not.
    testsupport::HandToUnprivileged(dir_);
    EXPECT_EQ(testsupport::RunUnprivileged([&]() -> std::string {
                  if (::chmod(dir_.c_str(), 0555) != 0)
                      return "chmod failed";
                  if (WriteProfileString(path_, "S", "K", "2"))
                      return "the write into a read-only folder reported success";
                  return {};
              }),
              "");
    EXPECT_EQ(Get(), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"});
}

// A writer killed at any moment leaves the old file or the new one, never a torn one.
TEST_F(ProfileTest, KilledWriterNeverTearsTheFile) {
    // Written once before the rounds, Keep/Key has to survive every kill unchanged.
    ASSERT_TRUE(WriteProfileString(path_, "Keep", "Key", "before"));
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        // Through the pipe the child reports that its first iteration is done, so Loop and Counter
        // exist before the parent can kill it.
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            // The loop never ends on its own, so only the SIGKILL stops the child.
            for (unsigned i = 0;; ++i) {
                WriteProfileString(path_, "Loop", "Counter", std::to_string(i));
                // Values of 0 to 499 bytes over 40 keys change the file's size on nearly every
                // write.
                WriteProfileString(path_, "Loop", "Key" + std::to_string(i % 40),
                                   std::string(i % 500, 'v'));
                if (i == 0) {
                    [[maybe_unused]] const auto n = ::write(ready[1], "r", 1);
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // A random pause of 0.5 to 8.5 ms makes the kill land at different points of a write in
        // each round.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 8000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);

        const std::string text = Get();
        ASSERT_FALSE(text.empty());
        // Every write leaves a final line end, so a file that ends mid-line would have to be a
        // torn one.
        EXPECT_EQ(text.back(), '\n') << "file ends mid-line";
        EXPECT_EQ(ReadProfileString(path_, "Keep", "Key", ""), "before");
        EXPECT_EQ(ListProfileSections(path_), (std::vector<std::string>{"Keep", "Loop"}));
        const std::string counter = ReadProfileString(path_, "Loop", "Counter", "");
        EXPECT_FALSE(counter.empty());
        // The counter may come from any iteration, but it has to be whole digits.
        EXPECT_EQ(counter.find_first_not_of("0123456789"), std::string::npos) << counter;
    }
}

// Threads writing different keys into one file lose none of them, and a reader
// running alongside never misses a key that was there all along.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
    // Written before any thread starts, so the reader should find this key in every read.
    ASSERT_TRUE(WriteProfileString(path_, "Fixed", "Key", "here"));
    constexpr int kThreads = 8;
    constexpr int kKeys = 200;
    std::atomic<bool> done{false};
    std::atomic<int> readerMisses{0};
    // Reads as fast as it can until every writer has finished, and counts each read that does not
    // find the fixed key.
    std::thread reader([&] {
        while (!done) {
            if (ReadProfileString(path_, "Fixed", "Key", "") != "here") {
                ++readerMisses;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            // Even and odd threads share two sections, so several writers edit one section at a
            // time.
            const std::string section = t % 2 ? "Odd" : "Even";
            for (int i = 0; i < kKeys; ++i) {
                const std::string key = "T" + std::to_string(t) + "K" + std::to_string(i);
                // Each value is unique: thread 3, key 5 writes "3005".
                EXPECT_TRUE(WriteProfileString(path_, section, key, std::to_string(t * 1000 + i)));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    done = true;
    reader.join();
    EXPECT_EQ(readerMisses, 0);

    // All 8 × 200 = 1600 keys are read back with their values.
    for (int t = 0; t < kThreads; ++t) {
        const std::string section = t % 2 ? "Odd" : "Even";
        for (int i = 0; i < kKeys; ++i) {
            const std::string key = "T" + std::to_string(t) + "K" + std::to_string(i);
            ASSERT_EQ(ReadProfileInt(path_, section, key, -1), t * 1000 + i) << key;
        }
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"}) << "temp files left behind";
}

// The document an edit gets behaves as the file functions do: the same edits
// and reads, in any order, give the same bytes and the same answers.
TEST_F(ProfileTest, EditDocumentMatchesTheFileFunctions) {
    // "A" repeats "a" without regard to case, " b " is trimmed to b, and "bad=key" is always
    // refused, so duplicates, trimming and refusals are all exercised.
    const char* sections[] = {"a", "A", " b ", "c"};
    const char* keys[] = {"k", "K", " j ", "x", "bad=key"};
    const char* values[] = {"1", "\"q\"", "-7z", "", " v w "};
    std::mt19937 rng(99);
    // Takes a random element of any of the three arrays.
    auto pick = [&rng](const auto& list) { return list[rng() % std::size(list)]; };
    // The start has CRLF line ends, a blank line, a quoted value and a duplicate section [A].
    Put("; head\r\n[a]\r\nk=0\r\n\r\n[c]\r\nx='y'\r\n[A]\r\nk=dup\r\n");
    // The document starts from the same bytes as the file, which is what lets the two be compared
    // step by step.
    platform::IniDocument doc(Get());
    for (int step = 0; step < 250; ++step) {
        const char* section = pick(sections);
        const char* key = pick(keys);
        const char* value = pick(values);
        SCOPED_TRACE(testing::Message() << step << " " << section << "|" << key << "|" << value);
        // About a third of the steps write, a sixth delete a key, a third read, and a section is
        // deleted in only one step in 48, so sections stay around for the other steps.
        switch (rng() % 6) {
        case 0:
        case 1:
            EXPECT_EQ(doc.WriteString(section, key, value),
                      WriteProfileString(path_, section, key, value));
            break;
        case 2:
            EXPECT_EQ(doc.DeleteKey(section, key), DeleteProfileKey(path_, section, key));
            break;
        case 3:
            if (rng() % 8 == 0) {
                EXPECT_EQ(doc.DeleteSection(section), DeleteProfileSection(path_, section));
            }
            break;
        default:
            EXPECT_EQ(doc.ReadString(section, key, "D", 3),
                      ReadProfileString(path_, section, key, "D", 3));
            EXPECT_EQ(doc.ReadInt(section, key, -9), ReadProfileInt(path_, section, key, -9));
            EXPECT_EQ(doc.Keys(section), ListProfileKeys(path_, section));
            break;
        }
        // The document's text and the file have to match byte for byte after every step, not only
        // at the end.
        ASSERT_EQ(doc.Text(), Get());
    }
    EXPECT_EQ(doc.Sections(), ListProfileSections(path_));
}

TEST_F(ProfileTest, EditWritesOnlyWhatChanged) {
    int calls = 0;
    // Every step of this edit leaves the document as it was: a read, a delete of a missing key and
    // a refused write.
    auto readOnly = [&calls](platform::IniDocument& doc) {
        ++calls;
        EXPECT_EQ(doc.ReadString("S", "K", "none"), "none");
        EXPECT_TRUE(doc.DeleteKey("S", "K"));
        EXPECT_FALSE(doc.WriteString("S", "K\nJ", "v"));
    };
    // An edit that changed nothing succeeds without creating the file.
    EXPECT_TRUE(platform::EditProfile(path_, readOnly));
    EXPECT_FALSE(std::filesystem::exists(path_)) << "an edit that changed nothing created the file";

    EXPECT_TRUE(
        platform::EditProfile(path_, [](platform::IniDocument& doc) { doc.ReplaceAll(""); }));
    EXPECT_TRUE(std::filesystem::exists(path_)) << "an emptied file is still a file";
    EXPECT_EQ(Get(), "");

    Put("[S]\nK=1\n");
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    // The value goes to 2 and back to 1, ending as it started, so nothing is written and the file
    // keeps its inode.
    EXPECT_TRUE(platform::EditProfile(path_, [](platform::IniDocument& doc) {
        doc.WriteString("S", "K", "2");
        doc.WriteString("S", "K", "1");
    }));
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an edit ending where it began rewrote the file";

    std::filesystem::remove(path_);
    // With a folder in the file's place the edit fails before its callback runs, which is why
    // calls stays at 1.
    ASSERT_TRUE(std::filesystem::create_directory(path_));
    EXPECT_FALSE(platform::EditProfile(path_, readOnly)) << "an unreadable file read as empty";
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(std::filesystem::is_directory(path_));
}

// The settings rebuild (empty the file, keep one key) racing a thread that sets
// that key, round by round: the value set is there once both are done, however
// long the rebuild takes between reading and writing, and a reader never sees
// the file between the rebuild's steps.
TEST_F(ProfileTest, EditKeepsKeysWrittenMeanwhile) {
    // Language exists from the start, so the reader can expect "en" every time.
    ASSERT_TRUE(WriteProfileString(path_, "General", "Language", "en"));
    constexpr int kRounds = 300;
    // Each round both threads meet before and after their step, so the rebuild and this round's
    // write run concurrently in between.
    std::barrier sync(2);
    std::thread rebuild([&] {
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();
            EXPECT_TRUE(platform::EditProfile(path_, [](platform::IniDocument& doc) {
                // The pause between reading the key and replacing the text leaves room for the
                // other thread's write, which would be lost if it landed inside that gap.
                const std::string keep = doc.ReadString("General", "ShutDownIncorrect", "");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                doc.ReplaceAll("");
                doc.WriteString("General", "Language", "en");
                if (!keep.empty()) {
                    doc.WriteString("General", "ShutDownIncorrect", keep);
                }
            }));
            sync.arrive_and_wait();
        }
    });
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // A read taken between the emptying and the rewriting would miss Language, so every miss
    // counts as torn.
    std::thread reader([&] {
        while (!done) {
            torn += ReadProfileString(path_, "General", "Language", "") != "en";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string value = std::to_string(round);
        sync.arrive_and_wait();
        EXPECT_TRUE(WriteProfileString(path_, "General", "ShutDownIncorrect", value));
        sync.arrive_and_wait();
        // After the second barrier both steps are done, so the value from this round has to be in
        // the file.
        lost += ReadProfileString(path_, "General", "ShutDownIncorrect", "") != value;
    }
    rebuild.join();
    done = true;
    reader.join();
    EXPECT_EQ(lost, 0) << "values lost to the rebuild";
    EXPECT_EQ(torn, 0) << "reads that saw a rebuild half done";
    EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"}) << "temp or lock files left";
}

// Another process writing keys while this one rebuilds the file keeping them:
// none is lost, as both hold the lock beside the file across read and replace.
TEST_F(ProfileTest, EditKeepsKeysAnotherProcessWrote) {
    // The parent's key exists before the child starts, and each rebuild sets Round again.
    ASSERT_TRUE(WriteProfileString(path_, "Parent", "Round", "0"));
    constexpr int kKeys = 150;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child writes 150 keys one at a time and exits with 1 if any write failed.
    if (pid == 0) {
        bool ok = true;
        for (int i = 0; i < kKeys; ++i) {
            const std::string n = std::to_string(i);
            ok = WriteProfileString(path_, "Child", "K" + n, "v" + n) && ok;
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // A child that never finishes is killed after 60 seconds and the test fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Rebuilds every round until the child has exited, checked without blocking through WNOHANG.
    for (int round = 1; ::waitpid(pid, &status, WNOHANG) == 0; ++round) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the writing process did not finish";
        }
        ASSERT_TRUE(platform::EditProfile(path_, [round](platform::IniDocument& doc) {
            // The rebuild keeps only the Parent round and whatever Child keys the document holds,
            // so a child write that landed between its read and its write would be lost.
            std::string kept = "[Parent]\nRound=" + std::to_string(round) + "\n[Child]\n";
            for (const std::string& key : doc.Keys("Child")) {
                kept += key + "=" + doc.ReadString("Child", key, "") + "\n";
            }
            doc.ReplaceAll(kept);
        }));
        // A writer's own pace: the lease book is written batch by batch, not
        // in one unbroken loop that only a lucky waiter could ever get into.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a write in the other process failed";
    int lost = 0;
    for (int i = 0; i < kKeys; ++i) {
        const std::string n = std::to_string(i);
        lost += ReadProfileString(path_, "Child", "K" + n, "") != "v" + n;
    }
    EXPECT_EQ(lost, 0) << "keys of the other process lost";
    EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"}) << "temp or lock files left";
}

TEST(ProcessInfoTest, ExecutablePathAndFolder) {
    const std::string path = platform::ExecutablePath();
    ASSERT_FALSE(path.empty());
    // The result has to equal the canonical target of /proc/self/exe.
    EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
    const std::string dir = platform::ExecutableDirectory();
    ASSERT_FALSE(dir.empty());
    // The folder has no trailing slash, and joining it with "/" and the file name gives back the
    // full path.
    EXPECT_NE(dir.back(), '/');
    EXPECT_EQ(dir + "/" + std::filesystem::path(path).filename().string(), path);
}

} // namespace
