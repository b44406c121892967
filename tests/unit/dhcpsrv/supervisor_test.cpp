// The server thread in simulated time. The settings name no adapter, so the
// server binds nothing: what shows is its timing, through the trace.
#include "dhcpsrv/server.h"
#include "platform/clock.h"
#include "platform/netif.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"
#include "tests/unit/dhcpsrv/fake_wire.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

class SupervisorTest : public dhcptest::DhcpTest {
  protected:
    void SetUp() override {
        DhcpTest::SetUp();
        WriteIni("[General]\nShutDownIncorrect=0\n");
    }

    int Count(const std::string& text) const {
        const auto lines = Traced();
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }
    int Starts() const { return Count("DHCP Server started\r\n"); }
    int Stops() const { return Count("DHCP Server terminated\r\n"); }

    // Runs action and waits (in real time, bounded) until the supervisor has
    // reacted: it began a new sleep or wait and blocks in it.
    void React(const std::function<void()>& action) { React(dhcp_, action); }
    void React(const dhcpsrv::Server& dhcp, const std::function<void()>& action) {
        const std::uint64_t before = dhcp.SupervisorSteps();
        action();
        for (int i = 0; i < 5000; ++i) {
            if (dhcp.SupervisorSteps() > before && clock_.Blocked() == 1)
                return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the supervisor did not react";
    }
    void Advance(std::chrono::milliseconds step) { clock_.Advance(step); }

    // Stops the server. A supervisor blind to the stop would block the stop
    // for good: after two seconds without an end, time moves on so that such
    // a fault shows as a start or a rebuild rather than a hang.
    void StopGuarded(dhcpsrv::Server& dhcp) {
        std::atomic<bool> stopped{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !stopped; ++i)
                std::this_thread::sleep_for(10ms);
            for (int i = 0; i < 20 && !stopped; ++i) {
                clock_.Advance(1000ms);
                std::this_thread::sleep_for(10ms);
            }
        });
        dhcp.Stop();
        stopped = true;
        watchdog.join();
    }

    // Up to serving: the first configuration, one second, the start.
    void StartServing() {
        ASSERT_TRUE(clock_.WaitForBlocked(1));
        React([&] { Advance(1000ms); });
        ASSERT_EQ(Starts(), 1);
    }

    platform::FakeClock clock_;
    dhcptest::FakeWire wire_; // no local addresses
    dhcpsrv::Server dhcp_{clock_, wire_, &dhcptest::RecordEvent};
};

TEST_F(SupervisorTest, BurstOfChangesGivesOneRestartASecondAfterTheLast) {
    dhcp_.Start();
    StartServing();
    React([&] { dhcp_.NotifyAddressChange(); });
    Advance(500ms);
    React([&] { dhcp_.NotifyAddressChange(); });
    Advance(500ms);
    React([&] { dhcp_.NotifyAddressChange(); });
    const std::uint64_t steps = dhcp_.SupervisorSteps();
    Advance(999ms); // the supervisor has seen it and still waits
    EXPECT_EQ(clock_.Blocked(), 1);
    EXPECT_EQ(dhcp_.SupervisorSteps(), steps);
    EXPECT_EQ(Stops(), 0);

    React([&] { Advance(1ms); }); // the settling second is over: torn down, then 1 s
    EXPECT_EQ(Stops(), 1);
    EXPECT_EQ(Starts(), 1);
    const auto configured = Count("Configure ini file");
    React([&] { Advance(1000ms); }); // rebuilt, then 1 s
    EXPECT_EQ(Count("Configure ini file"), configured + 1);
    EXPECT_EQ(Starts(), 1);
    React([&] { Advance(1000ms); }); // started again, waiting without limit
    EXPECT_EQ(Starts(), 2);

    // Its long wait runs out and it waits again: nothing more without a change.
    React([&] { Advance(std::chrono::hours(5)); });
    EXPECT_EQ(Starts(), 2);
    EXPECT_EQ(Stops(), 1);
    dhcp_.Stop();
    EXPECT_EQ(Stops(), 2);
}

TEST_F(SupervisorTest, StopWhileSettlingStopsWithoutRestart) {
    dhcp_.Start();
    StartServing();
    React([&] { dhcp_.NotifyAddressChange(); });
    Advance(500ms);
    dhcp_.Stop();
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(Stops(), 1);
    dhcp_.NotifyAddressChange(); // nothing left to signal: no effect
    dhcp_.Stop();
    EXPECT_EQ(Stops(), 1);
}

TEST_F(SupervisorTest, StopRightAfterTheStartIsNotLost) {
    dhcp_.Start();
    std::thread advancer([&] {
        for (int i = 0; i < 100 && clock_.WaitForBlocked(1, 100ms); ++i)
            Advance(1000ms);
    });
    dhcp_.Stop(); // returns: the thread saw the stop whenever it came
    advancer.join();
    EXPECT_EQ(Stops(), Starts()); // nothing is left serving
}

// A stop at any moment of a settling second wins: the stopped server neither
// starts serving nor rebuilds the settings file again.
TEST_F(SupervisorTest, StopDuringAnySettlingSecondWins) {
    enum class Phase { FirstStart, BeforeTheRebuild, BeforeTheRestart };
    for (const Phase phase :
         {Phase::FirstStart, Phase::BeforeTheRebuild, Phase::BeforeTheRestart}) {
        for (const auto elapsed : {0ms, 1ms, 500ms, 999ms}) {
            SCOPED_TRACE(testing::Message() << "phase " << static_cast<int>(phase) << ", "
                                            << elapsed.count() << " ms into the second");
            dhcpsrv::Server dhcp{clock_, wire_, &dhcptest::RecordEvent};
            ClearRecords();
            dhcp.Start();
            ASSERT_TRUE(clock_.WaitForBlocked(1));
            int starts = 0;
            if (phase != Phase::FirstStart) {
                React(dhcp, [&] { Advance(1000ms); });
                starts = 1;
                React(dhcp, [&] { dhcp.NotifyAddressChange(); });
                React(dhcp, [&] { Advance(1000ms); }); // torn down, settling
                if (phase == Phase::BeforeTheRestart)
                    React(dhcp, [&] { Advance(1000ms); }); // rebuilt, settling
            }
            ASSERT_EQ(Starts(), starts);
            const int rebuilds = Count("Configure ini file");
            Advance(elapsed);
            StopGuarded(dhcp);
            EXPECT_EQ(Starts(), starts);
            EXPECT_EQ(Count("Configure ini file"), rebuilds);
            EXPECT_EQ(Stops(), starts);
        }
    }
}

TEST_F(SupervisorTest, ServesNothingWhenTheFileBindsNoAddress) {
    dhcp_.Start();
    StartServing();
    EXPECT_EQ(Count("No IPBIND address configured: no adapter served\r\n"), 1);
    EXPECT_EQ(Count("Adapter 0 with IP address 127.0.0.1 found\r\n"), 0);
}

// The server answers only on the adapter it was told to use: an address on
// another adapter that an IPBIND key would select (a Wi-Fi adapter fallen back
// to link-local, say) is never served.
TEST_F(SupervisorTest, ServesOnlyTheConfiguredAdaptersBoundAddresses) {
    WriteIni(dhcptest::kDirectLink); // IPBIND_0=169.254.1.1
    const auto local = [](unsigned interfaceIndex, const char* address) {
        platform::LocalAddress a;
        a.interfaceIndex = interfaceIndex;
        a.ipv4.address = *platform::ParseIpv4(address);
        return a;
    };
    struct Case {
        const char* what;
        platform::LocalAddress address;
        long servedAdapter;
        bool bindsConfigured;
        std::optional<int> bindIndex;
    };
    const Case cases[] = {
        {"the bound address on the adapter", local(2, "169.254.1.1"), 2, true, 0},
        {"a prefix match on the adapter", local(2, "169.254.9.9"), 2, true, 0},
        {"the bound address on another adapter", local(3, "169.254.1.1"), 2, true, std::nullopt},
        {"a prefix match on another adapter", local(3, "169.254.9.9"), 2, true, std::nullopt},
        {"no adapter configured", local(2, "169.254.1.1"), -1, true, std::nullopt},
        {"no IPBIND key at all", local(2, "169.254.1.1"), 2, false, std::nullopt},
        {"another network on the adapter", local(2, "10.0.0.5"), 2, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dhcpsrv::ServedBindIndex(c.address, c.servedAdapter, c.bindsConfigured, {}),
                  c.bindIndex);
    }
}

} // namespace
