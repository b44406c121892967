// The DHCP server against the kernel of the private network namespace: the
// address the settings rebuild picks, and a receive thread that fails.
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/server.h"
#include "dhcpsrv/wire.h"
#include "netprep/adapters.h"
#include "platform/clock.h"
#include "platform/netif.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "tests/unit/netprep/network_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nettest::Cmd;

// Polls (in real time, bounded) until the condition holds.
bool WaitUntil(const std::function<bool()>& condition) {
    // Checks every 1 ms for 5000 rounds, about 5 s, then makes one last check so a condition met
    // at the very end still counts.
    for (int i = 0; i < 5000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// The system's sockets, except that every datagram received comes with the
// error the test chooses.
class FailingReceiveWire : public dhcpsrv::SystemWire {
  public:
    using Fail = std::function<int()>;
    explicit FailingReceiveWire(Fail fail) : fail_(std::move(fail)) {}

    std::unique_ptr<dhcpsrv::WirePorts> Open() override {
        return std::make_unique<Ports>(SystemWire::Open(), fail_);
    }

  private:
    class Ports : public dhcpsrv::WirePorts {
      public:
        Ports(std::unique_ptr<dhcpsrv::WirePorts> inner, Fail fail)
            : inner_(std::move(inner)), fail_(std::move(fail)) {}
        bool Listen(const dhcpsrv::Listener& listener) override { return inner_->Listen(listener); }
        bool OpenSender() override { return inner_->OpenSender(); }
        platform::SysResult<platform::WaitOutcome> Wait(bool block,
                                                        std::vector<bool>& ready) override {
            return inner_->Wait(block, ready);
        }
        void Wake() override { inner_->Wake(); }
        platform::SysResult<std::size_t> Receive(std::size_t listener, std::uint8_t* buffer,
                                                 std::size_t size,
                                                 platform::Arrival& arrival) override {
            (void)inner_->Receive(listener, buffer, size, arrival);
            // The inner Receive still consumes the datagram, so one send leads to exactly one
            // failure. Its result is dropped and replaced by a failure whose errno comes from
            // fail_.
            return platform::SysFailure{"recvmsg", fail_()};
        }
        platform::SysStatus Send(const std::uint8_t* data, std::size_t size, std::uint16_t port,
                                 unsigned interfaceIndex, std::uint32_t source) override {
            return inner_->Send(data, size, port, interfaceIndex, source);
        }

      private:
        std::unique_ptr<dhcpsrv::WirePorts> inner_;
        Fail fail_;
    };
    Fail fail_;
};

class DhcpServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!nettest::HavePrivateNetwork())
            return nettest::ReportNoPrivateNetwork();
    }
    void TearDown() override {
        if (nettest::IndexOf("zd0") != 0)
            nettest::CmdCode({"ip", "link", "del", "zd0"});
    }
    // Reads a key from the settings ini, which the trace capture points at its own folder; a
    // missing key gives empty text.
    std::string Get(const char* section, const char* key) const {
        return platform::ReadProfileString(settings::IniPath(), section, key, "");
    }
    // Counts lines equal to the whole given text, line ending included.
    int Count(const std::string& line) const {
        const auto lines = trace_.Lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    // Built with the fixture, so the ini path and the trace sink are redirected before any test
    // body runs.
    nettest::TraceCapture trace_;
};

// A leased address added first comes before the fixed one in kernel order. AdapterAddress must
// still pick the permanent 169.254.1.1.
TEST_F(DhcpServerTest, RebuildServesTheFixedAddressBesideALeftoverLease) {
    Cmd({"ip", "link", "add", "zd0", "type", "veth", "peer", "name", "zd1"});
    Cmd({"ip", "link", "set", "zd0", "up"});
    // The lease first: in kernel order it comes before the fixed address.
    Cmd({"ip", "addr", "add", "10.66.0.2/24", "dev", "zd0", "valid_lft", "3600", "preferred_lft",
         "3600"});
    Cmd({"ip", "addr", "add", "169.254.1.1/16", "dev", "zd0"});
    const unsigned index = nettest::IndexOf("zd0");

    const auto chosen = platform::AdapterAddress(index);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(platform::FormatIpv4(chosen->address), "169.254.1.1");
    EXPECT_TRUE(chosen->permanent);

    // The rebuild writes the chosen address as the server, router and DNS entries and binds to it.
    // Here the pool is the next two host addresses.
    ASSERT_EQ(dhcpsrv::ConfigureIniFile(index), dhcpsrv::RebuildResult::Rebuilt);
    for (const char* key : {"IPADDR", "ROUTER_1", "DNS_1"})
        EXPECT_EQ(Get("General", key), "169.254.1.1") << key;
    EXPECT_EQ(Get("Settings", "IPBIND_0"), "169.254.1.1");
    EXPECT_EQ(Get("Settings", "IPPOOL_0"), "169.254.1.2-3");
    // adapter control shows the same address
    const auto record = netprep::FindAdapterRecord(static_cast<long>(index));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->address, "169.254.1.1");

    // Only a lease: it is the adapter's address.
    Cmd({"ip", "addr", "del", "169.254.1.1/16", "dev", "zd0"});
    ASSERT_EQ(dhcpsrv::ConfigureIniFile(index), dhcpsrv::RebuildResult::Rebuilt);
    EXPECT_EQ(Get("General", "IPADDR"), "10.66.0.2");
    EXPECT_EQ(Get("Settings", "IPPOOL_0"), "10.66.0.250-251");
}

TEST_F(DhcpServerTest, ReceiveThreadRetriesTransientErrorsAndIsRestartedAfterOthers) {
    const unsigned lo = nettest::IndexOf("lo");
    // Points the server at the loopback adapter so the test can reach it with a datagram to
    // 127.0.0.1.
    platform::WriteProfileString(settings::IniPath(), "General", "ADAPTER", std::to_string(lo));

    // The first datagram meets an ICMP-caused error, the second a lasting one.
    std::atomic<int> calls{0};
    // The first Receive reports ECONNREFUSED (111), which the receive loop retries silently. The
    // second reports EBADF (9), which ends the receive thread and is traced.
    FailingReceiveWire wire([&] { return ++calls == 1 ? ECONNREFUSED : EBADF; });
    platform::FakeClock clock;
    dhcpsrv::Server server(clock, wire, nullptr);
    // A reaction means the supervisor took a step since before and is again the clock's single
    // blocked waiter.
    const auto reacted = [&](std::uint64_t before) {
        return WaitUntil([&] { return server.SupervisorSteps() > before && clock.Blocked() == 1; });
    };
    server.Start();
    // The supervisor first waits on the fake clock; advancing one second lets it start the server.
    ASSERT_TRUE(clock.WaitForBlocked(1));
    std::uint64_t steps = server.SupervisorSteps();
    clock.Advance(1000ms);
    ASSERT_TRUE(reacted(steps));
    ASSERT_EQ(Count("DHCP Server started\r\n"), 1);

    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Port 67 is the DHCP server port the listener is bound to.
    to.sin_port = htons(67);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char datagram[] = "not a request";
    const auto send = [&] {
        ASSERT_GT(::sendto(sender, datagram, sizeof datagram, 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  0);
    };
    send();
    ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
    steps = server.SupervisorSteps();
    send(); // still received: the loop went on
    ASSERT_TRUE(WaitUntil([&] { return calls == 2; }));
    ::close(sender);
    // The supervisor notices the thread's end and blocks again without tearing the server down
    // yet, as the count of terminated lines shows.
    ASSERT_TRUE(reacted(steps)); // the supervisor heard of the end and settles
    EXPECT_EQ(Count("recvfrom returns with error 111\r\n"), 0);
    EXPECT_EQ(Count("recvfrom returns with error 9\r\n"), 1);
    EXPECT_EQ(Count("DHCP Server terminated\r\n"), 0);

    // The usual restart: a second, torn down, a second, rebuilt, a second, started.
    for (int i = 0; i < 3; ++i) {
        steps = server.SupervisorSteps();
        clock.Advance(1000ms);
        ASSERT_TRUE(reacted(steps)) << i;
    }
    EXPECT_EQ(Count("DHCP Server terminated\r\n"), 1);
    EXPECT_EQ(Count("DHCP Server started\r\n"), 2);
    // Stop tears the running server down again, adding the second terminated line.
    server.Stop();
    EXPECT_EQ(Count("DHCP Server terminated\r\n"), 2);
}

} // namespace
