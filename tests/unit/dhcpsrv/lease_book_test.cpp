#include "dhcpsrv/batch.h"
#include "dhcpsrv/lease_book_writer.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

#include <atomic>
#include <csignal>
#include <optional>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class LeaseBookTest : public dhcptest::DhcpTest {};

// The receive thread writes the lease book while another thread (the window,
// the preparation machine) rewrites [General] keys: neither loses the other's.
// The other writer adds a key of its own each round, so a lost update at any
// moment leaves a gap, and its last values of the [General] keys must stand.
TEST_F(LeaseBookTest, StaysWholeWhileAnotherThreadRewritesGeneral) {
    Set("Settings", "IPPOOL_0", "169.254.1.2-60");
    std::atomic<bool> done{false};
    std::atomic<int> rewrites{0};
    std::thread other([&] {
        for (int i = 0; !done && i < 5000; ++i) {
            Set("General", "LAST_DEVICE", "169.254.1." + std::to_string(i % 250));
            Set("General", "ShutDownIncorrect", i % 2 ? "1" : "0");
            Set("Other", "Round" + std::to_string(i), std::to_string(i));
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
            ASSERT_GT(dhcpsrv::ProcessRequest(server_, 0, request, reply.data(), 0xA9FE0101), 0);
        }
        handedOut.insert(std::to_string(reply[16]) + "." + std::to_string(reply[17]) + "." +
                         std::to_string(reply[18]) + "." + std::to_string(reply[19]));
    }
    done = true;
    other.join();
    const int rounds = rewrites.load();
    ASSERT_GT(rounds, 0);
    EXPECT_EQ(Get("General", "LAST_DEVICE"), "169.254.1." + std::to_string((rounds - 1) % 250));
    EXPECT_EQ(Get("General", "ShutDownIncorrect"), (rounds - 1) % 2 ? "1" : "0");
    for (int i = 0; i < rounds; ++i)
        ASSERT_EQ(Get("Other", "Round" + std::to_string(i)), std::to_string(i)) << "lost";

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

// The server killed at any point of four-way exchanges, answered one at a
// time, in batches, and in batches with the lease book written beside them:
// the file is never torn, and every client whose acknowledgement went out
// finds its lease in the book.
TEST_F(LeaseBookTest, SurvivesAKillAtAnyPointOfAnExchange) {
    std::mt19937 random(20261212);
    for (int round = 0; round < 15; ++round) {
        const int mode = round % 3; // one at a time, batched, batched with the writer
        const bool batched = mode != 0;
        SCOPED_TRACE(round);
        WriteIni(dhcptest::kDirectLink);
        Set("Settings", "IPPOOL_0", "169.254.1.2-250");
        int acked[2];
        ASSERT_EQ(::pipe(acked), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(acked[0]);
            const auto report = [&](int n) {
                if (::write(acked[1], &n, sizeof n) != sizeof n) {
                    ::_exit(2);
                }
            };
            const auto send = [&](const dhcpsrv::BatchRequest& item) {
                if (item.reply[242] == 5) {
                    report(item.reply[28 + 5]);
                }
            };
            std::optional<dhcpsrv::LeaseBookWriter> writer;
            if (mode == 2) {
                writer.emplace(send, clock_);
            }
            // Four clients' DISCOVERs and REQUESTs to a batch, or each on its own.
            const int perBatch = batched ? 4 : 1;
            for (int first = 0; first < 240; first += perBatch) {
                std::vector<std::vector<std::uint8_t>> requests;
                for (int n = first; n < first + perBatch; ++n) {
                    dhcptest::Client client;
                    client.mac.back() = static_cast<std::uint8_t>(n);
                    requests.push_back(client.Request(dhcpsrv::MessageType::kDiscover));
                    requests.push_back(client.Request(dhcpsrv::MessageType::kRequest));
                }
                dhcptest::Batch batch(requests);
                if (writer) {
                    dhcpsrv::AnswerBatch(server_, batch.items, send, *writer);
                    continue;
                }
                if (batched) {
                    dhcpsrv::AnswerBatch(server_, batch.items, send);
                    continue;
                }
                for (dhcpsrv::BatchRequest& item : batch.items) {
                    item.length =
                        dhcpsrv::ProcessRequest(server_, 0, item.request, item.reply, 0xA9FE0101);
                    if (item.length > 0) {
                        send(item);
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
