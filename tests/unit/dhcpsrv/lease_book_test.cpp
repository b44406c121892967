#include "dhcpsrv/request.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

#include <atomic>
#include <csignal>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// The server killed at any point of four-way exchanges: the file is never
// torn, and every client whose acknowledgement was built (and so could have
// gone out) finds its lease in the book.
TEST_F(LeaseBookTest, SurvivesAKillAtAnyPointOfAnExchange) {
    std::mt19937 random(20261212);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        WriteIni(dhcptest::kDirectLink);
        Set("Settings", "IPPOOL_0", "169.254.1.2-250");
        int acked[2];
        ASSERT_EQ(::pipe(acked), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(acked[0]);
            std::vector<std::uint8_t> reply(dhcpsrv::kReplyBuffer);
            for (int n = 0; n < 240; ++n) {
                dhcptest::Client client;
                client.mac.back() = static_cast<std::uint8_t>(n);
                for (const auto type :
                     {dhcpsrv::MessageType::kDiscover, dhcpsrv::MessageType::kRequest}) {
                    std::fill(reply.begin(), reply.end(), std::uint8_t{0});
                    const auto request = client.Request(type);
                    const int built = dhcpsrv::ProcessRequest(server_, 0, request.data(),
                                                              reply.data(), 0xA9FE0101);
                    if (type == dhcpsrv::MessageType::kRequest && built > 0 && reply[242] == 5 &&
                        ::write(acked[1], &n, sizeof n) != sizeof n) {
                        ::_exit(2);
                    }
                }
            }
            ::_exit(0);
        }
        ::close(acked[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::vector<int> clients;
        int n = 0;
        while (::read(acked[0], &n, sizeof n) == sizeof n) {
            clients.push_back(n);
        }
        ::close(acked[0]);

        const std::string text = ReadIni();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(Get("Settings", "IPBIND_0"), "169.254.1.1");
        EXPECT_EQ(Get("General", "LEASETIME"), "60");
        for (const int client : clients) {
            char key[32];
            std::snprintf(key, sizeof key, "02-11-22-33-44-%02X", client);
            SCOPED_TRACE(key);
            EXPECT_FALSE(Get(key, "IPADDR").empty());
            EXPECT_FALSE(Get(key, "LeaseEnd").empty());
        }
    }
}

} // namespace
