// The server reads the settings file live: a hand edit made in place, of the
// same size, shows in the very next request even though reads are cached.
#include "dhcpsrv/config_file.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

#include <chrono>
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

} // namespace
