// The server reads the settings file live: a hand edit made in place, of the
// same size, shows in the very next request even though reads are cached.
#include "dhcpsrv/config_file.h"
#include "platform/profile_cache.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// Each case runs twice: the cache kept by change notes, and by the file's
// identity and time stamps alone (what a file system without notes leaves).
class LiveSettingsTest : public dhcptest::DhcpTest,
                         public ::testing::WithParamInterface<platform::CacheKeeping> {
  protected:
    void SetUp() override {
        platform::UseProfileChangeWatch(GetParam() == platform::CacheKeeping::Watch);
        DhcpTest::SetUp();
    }
    void TearDown() override {
        DhcpTest::TearDown();
        platform::UseProfileChangeWatch(true);
    }
    // After a read: the text is kept the way this run is about.
    static void ExpectKept(const std::string& path) {
        EXPECT_EQ(platform::CachedProfileKeeping(path), GetParam());
    }
};

TEST_P(LiveSettingsTest, InPlaceEditsShowAtOnceBeforeAndAfterTheFileSettled) {
    const auto edit = [&](const char* pool) {
        // Not through the profile functions: as an editor or another process writes.
        std::ofstream(Ini(), std::ios::binary | std::ios::trunc)
            << "[Settings]\nIPBIND_0=169.254.1.1\nIPPOOL_0=" << pool << "\n";
    };
    edit("10.0.0.1-2");
    EXPECT_EQ(dhcpsrv::ReadBindAddress(0), "169.254.1.1");
    edit("10.0.0.3-4");
    EXPECT_EQ(Get("Settings", "IPPOOL_0"), "10.0.0.3-4");

    // Long unchanged, the file is read from the cache; an edit still shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Get("Settings", "IPPOOL_0"), "10.0.0.3-4");
    EXPECT_EQ(Get("Settings", "IPPOOL_0"), "10.0.0.3-4");
    ExpectKept(Ini());
    edit("10.0.0.5-6");
    EXPECT_EQ(Get("Settings", "IPPOOL_0"), "10.0.0.5-6");
    std::filesystem::remove(Ini());
    EXPECT_EQ(Get("Settings", "IPPOOL_0"), "");
}

// Another process changes the file, or the path to it, in every way an
// editor or a script might, right after a cached read: the next read sees it.
TEST_P(LiveSettingsTest, ChangesByAnotherProcessShowInTheNextRead) {
    namespace fs = std::filesystem;
    const fs::path outer = temp_ / "outer";
    const fs::path folder = outer / "folder";
    const std::string ini = (folder / "dhcpsrv.ini").string();
    const std::string q = "'" + folder.string() + "'";
    const std::string outerQ = "'" + outer.string() + "'";
    struct Case {
        const char* what;
        std::string command; // run by sh; writes IPPOOL_0=<pool>
        const char* pool;
    };
    const auto write = [](const std::string& to, const char* pool) {
        return "printf '[Settings]\\nIPPOOL_0=" + std::string(pool) + "\\n' > " + to;
    };
    const Case cases[] = {
        {"in place, same size", write(q + "/dhcpsrv.ini", "10.0.0.2-3"), "10.0.0.2-3"},
        {"renamed over",
         write(q + "/new", "10.0.0.4-5") + " && mv " + q + "/new " + q + "/dhcpsrv.ini",
         "10.0.0.4-5"},
        // The old file lives on under another name: only its name changed.
        {"renamed away and replaced",
         "mv " + q + "/dhcpsrv.ini " + q + "/kept && " + write(q + "/new", "10.0.0.5-6") +
             " && mv " + q + "/new " + q + "/dhcpsrv.ini",
         "10.0.0.5-6"},
        {"through a hard link elsewhere",
         "ln " + q + "/dhcpsrv.ini " + q + ".link && " + write(q + ".link", "10.0.0.6-7") +
             " && rm " + q + ".link",
         "10.0.0.6-7"},
        // The watches set again after this one must be on the new folders: the
        // next change touches neither the old file nor the outer folder's entry.
        {"the folder's folder replaced",
         "mv " + outerQ + " " + outerQ + ".old && mkdir -p " + q + " && " +
             write(q + "/dhcpsrv.ini", "10.0.0.7-8"),
         "10.0.0.7-8"},
        {"folder replaced",
         "mv " + q + " " + q + ".old && mkdir " + q + " && " +
             write(q + "/dhcpsrv.ini", "10.0.0.8-9"),
         "10.0.0.8-9"},
        {"deleted", "rm " + q + "/dhcpsrv.ini", ""},
    };
    const auto read = [&] { return platform::ReadProfileString(ini, "Settings", "IPPOOL_0", ""); };
    fs::create_directories(folder);
    std::ofstream(ini, std::ios::binary) << "[Settings]\nIPPOOL_0=10.0.0.0-1\n";
    std::string expected = "10.0.0.0-1";
    for (const Case& c : cases) {
        // Time stamps trust only a file whose last change lies well back.
        if (GetParam() == platform::CacheKeeping::Stamps)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(read(), expected) << c.what;
        EXPECT_EQ(read(), expected) << c.what; // now from the cache
        if (!expected.empty())
            ExpectKept(ini);
        ASSERT_EQ(std::system(c.command.c_str()), 0) << c.command;
        expected = c.pool;
        EXPECT_EQ(read(), expected) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Cache, LiveSettingsTest,
                         ::testing::Values(platform::CacheKeeping::Watch,
                                           platform::CacheKeeping::Stamps),
                         [](const auto& which) {
                             return which.param == platform::CacheKeeping::Watch ? "ChangeNotes"
                                                                                 : "TimeStamps";
                         });

} // namespace
