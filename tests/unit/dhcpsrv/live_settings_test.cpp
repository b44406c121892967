// The server reads the settings file live: a hand edit made in place, of the
// same size, shows in the very next request even though reads are cached.
#include "dhcpsrv/config_file.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

class LiveSettingsTest : public dhcptest::DhcpTest {};

TEST_F(LiveSettingsTest, InPlaceEditsShowAtOnceBeforeAndAfterTheFileSettled) {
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
    edit("10.0.0.5-6");
    EXPECT_EQ(Get("Settings", "IPPOOL_0"), "10.0.0.5-6");
    std::filesystem::remove(Ini());
    EXPECT_EQ(Get("Settings", "IPPOOL_0"), "");
}

// Another process changes the file, or the path to it, in every way an
// editor or a script might, right after a cached read: the next read sees it.
TEST_F(LiveSettingsTest, ChangesByAnotherProcessShowInTheNextRead) {
    namespace fs = std::filesystem;
    const fs::path folder = temp_ / "folder";
    const std::string ini = (folder / "dhcpsrv.ini").string();
    const std::string q = "'" + folder.string() + "'";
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
        {"folder replaced",
         "mv " + q + " " + q + ".old && mkdir " + q + " && " +
             write(q + "/dhcpsrv.ini", "10.0.0.8-9"),
         "10.0.0.8-9"},
        {"deleted", "rm " + q + "/dhcpsrv.ini", ""},
    };
    const auto read = [&] { return platform::ReadProfileString(ini, "Settings", "IPPOOL_0", ""); };
    fs::create_directory(folder);
    std::ofstream(ini, std::ios::binary) << "[Settings]\nIPPOOL_0=10.0.0.0-1\n";
    std::string expected = "10.0.0.0-1";
    for (const Case& c : cases) {
        EXPECT_EQ(read(), expected) << c.what;
        EXPECT_EQ(read(), expected) << c.what; // now from the cache
        ASSERT_EQ(std::system(c.command.c_str()), 0) << c.command;
        expected = c.pool;
        EXPECT_EQ(read(), expected) << c.what;
    }
}

} // namespace
