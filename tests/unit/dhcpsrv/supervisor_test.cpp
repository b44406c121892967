// The server thread in simulated time. The settings name no adapter, so the
// server binds nothing: what shows is its timing, through the trace.
#include "dhcpsrv/server.h"
#include "platform/clock.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

class SupervisorTest : public dhcptest::DhcpTest {
  protected:
    void SetUp() override {
        DhcpTest::SetUp();
        WriteIni("[General]\nShutDownIncorrect=0\n");
    }

    static int Count(const std::string& text) {
        const auto lines = Traced();
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }
    static int Starts() { return Count("DHCP Server started\r\n"); }
    static int Stops() { return Count("DHCP Server terminated\r\n"); }

    // Runs action and waits (in real time, bounded) until the supervisor has
    // reacted: it began a new sleep or wait and blocks in it.
    void React(const std::function<void()>& action) {
        const std::uint64_t before = dhcp_.SupervisorSteps();
        action();
        for (int i = 0; i < 5000; ++i) {
            if (dhcp_.SupervisorSteps() > before && clock_.Blocked() == 1)
                return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the supervisor did not react";
    }
    void Advance(std::chrono::milliseconds step) { clock_.Advance(step); }

    // Up to serving: the first configuration, one second, the start.
    void StartServing() {
        ASSERT_TRUE(clock_.WaitForBlocked(1));
        React([&] { Advance(1000ms); });
        ASSERT_EQ(Starts(), 1);
    }

    platform::FakeClock clock_;
    dhcpsrv::Server dhcp_{clock_, &dhcptest::RecordEvent};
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
    EXPECT_EQ(Stops(), 1);
}

TEST_F(SupervisorTest, ServesNothingWhenTheFileBindsNoAddress) {
    dhcp_.Start();
    StartServing();
    EXPECT_EQ(Count("No IPBIND address configured: no adapter served\r\n"), 1);
    EXPECT_EQ(Count("Adapter 0 with IP address 127.0.0.1 found\r\n"), 0);
}

} // namespace
