/*
 * Tests voice::TempWaveNames, which creates temporary wave files named tmpwavN.wav. Create looks
 * in the folder named by TMP and falls back to /tmp. CreateIn tries a list of folders in order.
 * The counter lives in the TempWaveNames object and moves on with every try, whether the name was
 * taken, the folder refused the file or the file was made, so numbers are never reused within one
 * object.
 */
#include "voice/temp_wave.h"

#include "scoped_env.h"
#include "tests/support/in_child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TempWave, NamesCountUpInTmpAndSkipWhatExists) {
    testsupport::TempDir dir;
    ScopedEnv env;
    env.Set("TMP", dir.Path().string());
    // A regular file at number 2 and a dangling symlink at number 3 both count as taken, so the
    // second Create skips both and lands on 4.
    std::ofstream(dir / "tmpwav2.wav") << "older";
    fs::create_symlink(dir / "elsewhere", dir / "tmpwav3.wav");

    voice::TempWaveNames names;
    auto first = names.Create();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, (dir / "tmpwav1.wav").string());
    auto second = names.Create();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path, (dir / "tmpwav4.wav").string());

    // What was there stays as it was: no truncation, no file behind the link.
    EXPECT_EQ(ReadFile(dir / "tmpwav2.wav"), "older");
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    struct stat info {};
    ASSERT_EQ(::stat(second->path.c_str(), &info), 0);
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // The descriptor handed back is already open for writing the new file.
    EXPECT_EQ(::write(second->fd.Get(), "x", 1), 1);

    // Numbers go on even when the earlier files are gone.
    fs::remove(first->path);
    // The counter is kept in names, not worked out from what is on disk, so the freed number 1 is
    // not taken again and 5 follows 4.
    auto third = names.Create();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->path, (dir / "tmpwav5.wav").string());
}

TEST(TempWave, FallsBackToSlashTmp) {
    testsupport::TempDir dir;
    std::ofstream(dir / "plain-file") << "x";
    // Unset, empty, a missing path and a regular file: none is a usable folder, so each must end
    // in /tmp.
    const std::optional<std::string> tmpValues[] = {
        std::nullopt, std::string(""), (dir / "missing").string(), (dir / "plain-file").string()};
    for (const auto& value : tmpValues) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnv env;
        env.Set("TMP", value);
        voice::TempWaveNames names;
        auto made = names.Create();
        ASSERT_TRUE(made);
        EXPECT_EQ(made->path.rfind("/tmp/tmpwav", 0), 0U) << made->path;
        EXPECT_EQ(made->path.substr(made->path.size() - 4), ".wav");
        // Each file made in /tmp is removed so the shared folder does not fill up across runs.
        fs::remove(made->path);
    }
}

TEST(TempWave, NextFolderWhenOneTakesNothingAndNoneWhenNoneDoes) {
    testsupport::TempDir dir;
    fs::create_directory(dir / "ro");
    fs::create_directory(dir / "rw");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // Root writes anywhere: nobody tries the folders when the test runs as root.
    // The counter moved on at the try in the read-only folder: number 2.
    testsupport::HandToUnprivileged(dir.Path());
    EXPECT_EQ(
        testsupport::RunUnprivileged([&]() -> std::string {
            voice::TempWaveNames names;
            // The trailing slash on the second folder is not doubled in the path that comes back.
            const auto made = names.CreateIn({(dir / "ro").string(), (dir / "rw").string() + "/"});
            if (!made)
                return "nothing made";
            return made->path == (dir / "rw" / "tmpwav2.wav").string() ? "" : "made " + made->path;
        }),
        "");
    // Owner rights are given back so the temporary folder and everything in it can be removed.
    fs::permissions(dir / "ro", fs::perms::owner_all);
    voice::TempWaveNames names;
    // A missing folder and an empty folder name both fail, so nothing is made and the result is
    // empty.
    EXPECT_FALSE(names.CreateIn({(dir / "missing").string(), ""}));
}

} // namespace
