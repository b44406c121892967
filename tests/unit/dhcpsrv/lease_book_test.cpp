#include "dhcpsrv/request.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

#include <atomic>
#include <set>
#include <thread>

namespace {

class LeaseBookTest : public dhcptest::DhcpTest {};

// The receive thread writes the lease book while another thread (the window,
// the preparation machine) rewrites [General] keys: neither loses the other's.
TEST_F(LeaseBookTest, StaysWholeWhileAnotherThreadRewritesGeneral) {
    Set("Settings", "IPPOOL_0", "169.254.1.2-60");
    std::atomic<bool> done{false};
    std::atomic<int> rewrites{0};
    std::thread other([&] {
        for (int i = 0; !done && i < 100000; ++i) {
            Set("General", "LAST_DEVICE", "169.254.1." + std::to_string(i % 250));
            Set("General", "ShutDownIncorrect", i % 2 ? "1" : "0");
            ++rewrites;
        }
    });
    constexpr int kClients = 20;
    std::set<std::string> handedOut;
    std::vector<std::uint8_t> reply(dhcpsrv::kReplyBuffer);
    for (int n = 0; n < kClients; ++n) {
        dhcptest::Client client;
        client.mac.back() = static_cast<std::uint8_t>(n);
        for (const auto type : {dhcpsrv::MessageType::kDiscover, dhcpsrv::MessageType::kRequest}) {
            std::fill(reply.begin(), reply.end(), std::uint8_t{0});
            const auto request = client.Request(type);
            ASSERT_GT(dhcpsrv::ProcessRequest(server_, 0, request.data(), reply.data(), 0xA9FE0101),
                      0);
        }
        handedOut.insert(std::to_string(reply[16]) + "." + std::to_string(reply[17]) + "." +
                         std::to_string(reply[18]) + "." + std::to_string(reply[19]));
    }
    done = true;
    other.join();
    EXPECT_GT(rewrites.load(), 0);

    EXPECT_EQ(handedOut.size(), static_cast<std::size_t>(kClients)); // no address twice
    for (int n = 0; n < kClients; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "02-11-22-33-44-%02X", n);
        SCOPED_TRACE(key);
        EXPECT_EQ(handedOut.count(Get(key, "IPADDR")), 1u);
        EXPECT_FALSE(Get(key, "AutoConfig").empty());
        EXPECT_FALSE(Get(key, "LeaseEnd").empty());
    }
    for (const char* key : {"IPADDR", "SUBNETMASK", "ROUTER_1", "DNS_1", "NODETYPE", "LEASETIME"})
        EXPECT_FALSE(Get("General", key).empty()) << key;
    EXPECT_EQ(Get("Settings", "IPBIND_0"), "169.254.1.1");
}

} // namespace
