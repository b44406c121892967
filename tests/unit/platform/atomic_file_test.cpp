/*
 * Tests file replacement, whole-file reading and the file lock, each test in its own temporary
 * folder from the TempFolderTest fixture (dir_, GetFile, PutFile, Entries). The replacement must
 * keep an existing file's mode, give a new file 0660 and refuse links, folders and missing
 * parents. The lock is checked across forked processes, which share only the files in that folder.
 * The pipes in the timed test order the parent and child so the parent waits only while the child
 * is known to hold the lock.
 */
#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;
using platform::ReplaceFileContents;

namespace {

using AtomicFileTest = TempFolderTest;

// Keeps only the permission bits, so a regular file whose st_mode is 0100660 compares as 0660; a
// failed stat is reported with its path.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// In a folder other users write to, a link at the name would make the write
// land in whatever file it names: a link there is refused, its target kept.
TEST_F(AtomicFileTest, ReplaceKeepsModeAndRefusesALink) {
    const std::string file = dir_ + "/trace.log";
    const std::string link = dir_ + "/current.log";
    // The s suffix keeps the embedded NUL, so eight bytes are written and read back; a plain
    // literal would stop at "new".
    EXPECT_TRUE(ReplaceFileContents(file, "new\0file"s));
    EXPECT_EQ(GetFile(file), "new\0file"s);
    EXPECT_EQ(ModeOf(file), 0660u) << "a new file gets the shared mode, whatever the umask";

    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_TRUE(ReplaceFileContents(file, "kept"));
    EXPECT_EQ(ModeOf(file), 0600u);
    // The relative target resolves against the link's own folder, so current.log names trace.log.
    ASSERT_EQ(::symlink("trace.log", link.c_str()), 0);
    EXPECT_FALSE(ReplaceFileContents(link, ""));
    // Reading through the link fails as well, not only writing through it.
    EXPECT_EQ(platform::ReadFileWhole(link).result, platform::ReadResult::Failed);
    EXPECT_EQ(GetFile(file), "kept");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"current.log", "trace.log"}));
}

TEST_F(AtomicFileTest, RefusesWhatIsNoRegularFile) {
    const std::string folder = dir_ + "/folder";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    EXPECT_FALSE(ReplaceFileContents(folder, "x"));
    EXPECT_FALSE(ReplaceFileContents(dir_ + "/missing/file", "x"));
    ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Only the folder and the fifo are listed, so neither refused write left a file behind.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo", "folder"}));

    const auto read = platform::ReadFileWhole(folder);
    EXPECT_EQ(read.result, platform::ReadResult::Failed);
    EXPECT_EQ(platform::ReadFileWhole(dir_ + "/none").result, platform::ReadResult::Missing);
}

using FileLockTest = TempFolderTest;

// Processes that each add one to a counter file under the lock, with the read
// and the write far apart, lose no increment; the lock file is gone afterwards.
TEST_F(FileLockTest, ExcludesOtherProcesses) {
    const std::string counter = dir_ + "/counter";
    PutFile(counter, "0");
    constexpr int kProcesses = 3;
    constexpr int kRounds = 60;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kRounds; ++i) {
                const platform::FileLock lock(counter);
                ok = lock.Held() && ok;
                // The pause widens the gap between the read and the write, so without exclusion
                // two processes would read the same value and one increment would be lost.
                const int value = std::stoi(platform::ReadFileWhole(counter).data);
                ::usleep(50);
                ok = ReplaceFileContents(counter, std::to_string(value + 1)) && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 3 processes times 60 rounds gives exactly "180".
    EXPECT_EQ(GetFile(counter), std::to_string(kProcesses * kRounds));
    // Only the counter is listed, so the lock file is gone once every lock is released.
    EXPECT_EQ(Entries(), std::vector<std::string>{"counter"});
}

// A lock another process keeps ends the wait with Busy, within its bound, and
// the lock file stays the holder's.
TEST_F(FileLockTest, WaitsForAHeldLockOnlySoLong) {
    const std::string file = dir_ + "/settings.ini";
    // ready tells the parent that the child holds the lock; release keeps the child holding it
    // until the parent closes the write end and the child's read returns.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const platform::FileLock held(file);
        [[maybe_unused]] const auto sent = ::write(ready[1], held.Held() ? "y" : "n", 1);
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(release[0], &byte, 1); // until the parent says
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');

    const auto start = std::chrono::steady_clock::now();
    {
        // The child still holds the lock, so this wait can only end by its 300 ms bound.
        const platform::FileLock waiting(file, std::chrono::milliseconds(300));
        EXPECT_FALSE(waiting.Held());
        EXPECT_TRUE(waiting.Busy());
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_TRUE(std::filesystem::exists(file + ".lock")) << "the waiter removed the holder's file";

    ::close(release[1]); // the holder ends and lets go
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // waitpid has reaped the child, so its lock is released and this one is taken within the
    // bound.
    const platform::FileLock after(file, std::chrono::milliseconds(300));
    EXPECT_TRUE(after.Held());
    EXPECT_FALSE(after.Busy());
}

TEST_F(FileLockTest, HoldsNothingWhereNoLockFileCanBe) {
    const platform::FileLock noFolder(dir_ + "/missing/settings.ini");
    EXPECT_FALSE(noFolder.Held());
    ASSERT_EQ(::symlink("elsewhere", (dir_ + "/linked.lock").c_str()), 0);
    // linked.lock points at a missing file; the lock must neither succeed nor create elsewhere.
    const platform::FileLock planted(dir_ + "/linked");
    EXPECT_FALSE(planted.Held()) << "followed a link planted at the lock file's name";
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere"));
    ASSERT_EQ(::mkfifo((dir_ + "/piped.lock").c_str(), 0600), 0);
    const platform::FileLock fifo(dir_ + "/piped"); // must not hang
    EXPECT_FALSE(fifo.Held());
}

} // namespace
