// The preparation machine in simulated time, over fakes of everything it drives.
#include "core/current_device.h"
#include "netprep/preparation.h"
#include "tests/support/preparation_fakes.h"
#include "tests/unit/netprep/sim_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using core::PrepState;
using dhcpsrv::ServerEvent;
using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr long kAdapter = 7;

class PreparationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_.SetEnded([this] { return !prep_.Running(); });
    }
    void TearDown() override {
        clock_.FreeRun();
        prep_.Abandon();
    }
    void Start() {
        ASSERT_TRUE(prep_.Start(kAdapter));
        clock_.Settle();
    }
    void Advance(int ms) { clock_.Advance(milliseconds(ms)); }
    void Raise(ServerEvent event, const std::string& address = {}) {
        servers_.Raise(event, address);
        clock_.Settle();
    }
    void Request(PrepState state) {
        prep_.RequestState(state);
        clock_.Settle();
    }
    // Link up on a direct cable: 204, the ping, the pause, a server.
    void BringLinkUp() {
        network_.link = netprep::LinkState::Up;
        Advance(1000 + 1000 + 2000);
    }

    testsupport::PrepLog log_;
    testsupport::SimClock clock_;
    core::CurrentDevice current_;
    testsupport::PrepShell shell_{log_, &current_};
    testsupport::FakeNetwork network_{log_};
    testsupport::FakeDiscovery discovery_{log_};
    testsupport::FakeServers servers_{log_};
    netprep::Preparation prep_{netprep::PreparationLinks{
        shell_, clock_, discovery_, current_, network_, servers_.Starter(),
        [this](long index) { log_.Add("restore " + std::to_string(index)); }}};
};

TEST_F(PreparationTest, UsualCourseOnADirectCable) {
    network_.link = netprep::LinkState::Up;
    discovery_.devices = 1;
    Start();
    EXPECT_THAT(log_.Take(), ElementsAre("receive on"));

    Advance(1000); // the first poll sees the link up
    Advance(1000);
    Advance(2000);
    // The repair is pending before the switch: a crash in between must not strand it.
    EXPECT_THAT(log_.Take(), ElementsAre("status 204", "ping unanswered", "status 207", "restore 7",
                                         "static 7", "server 1 start", "search on"));

    Raise(ServerEvent::Serving);
    EXPECT_THAT(log_.Take(), ElementsAre("status 205"));

    // The device got its address; its web server is not up yet.
    Raise(ServerEvent::AddressHeld, "169.254.1.2");
    EXPECT_EQ(current_.Address(), "169.254.1.2");
    Advance(2000);
    EXPECT_GE(network_.probes, 2);
    EXPECT_THAT(log_.Take(), IsEmpty());
    network_.webUp = true;
    Advance(250);
    EXPECT_THAT(log_.Take(), ElementsAre("page 1"));

    // The device answers the periodic search: the list replaces the page.
    discovery_.offerSeen = true;
    Advance(1000);
    Advance(3000);
    EXPECT_THAT(log_.Take(), ElementsAre("search off", "status 208", "show pane", "status 209"));
    EXPECT_EQ(current_.Address(), "");
    EXPECT_GT(shell_.enables, 0);

    Request(PrepState::Disconnect);
    prep_.Join();
    EXPECT_THAT(log_.Take(), ElementsAre("server 1 stop", "hide pane", "status 201", "receive off",
                                         "hide pane", "ended"));
    EXPECT_FALSE(prep_.Running());
}

TEST_F(PreparationTest, LocalNetworkSearchesOnceAndLeavesTheAdapterAlone) {
    network_.link = netprep::LinkState::Up;
    network_.gatewayAnswers = true;
    network_.webAddress = "192.168.0.20";
    network_.webUp = true;
    discovery_.devices = 2;
    Start();
    Advance(1000);
    Advance(1000);
    // A listed device matches LAST_DEVICE while the list settles.
    current_.Set({"192.168.0.20", 80});
    Advance(2500);
    Advance(10000);
    EXPECT_THAT(log_.Take(), ElementsAre("receive on", "status 204", "ping answered", "status 208",
                                         "show pane", "status 209", "page 1"));
    EXPECT_EQ(log_.Count("server 1 start"), 0);
    EXPECT_FALSE(discovery_.searching);
}

TEST_F(PreparationTest, CableOutAndInStopsAndStartsTheServer) {
    network_.link = netprep::LinkState::CableOut;
    network_.usesDhcp = false; // already static: no 207, no switch
    network_.webUp = true;
    Start();
    Advance(1000);
    EXPECT_THAT(log_.Take(), ElementsAre("receive on", "status 203", "hide pane"));

    BringLinkUp();
    Raise(ServerEvent::Serving);
    Advance(10000); // the link stays up: LINK_UP ran once
    EXPECT_THAT(log_.Take(), ElementsAre("status 204", "ping unanswered", "server 1 start",
                                         "search on", "status 205"));

    network_.link = netprep::LinkState::CableOut;
    Advance(1000);
    EXPECT_THAT(log_.Take(), ElementsAre("status 203", "search off", "hide pane", "server 1 stop"));

    BringLinkUp();
    Raise(ServerEvent::Serving); // a new server: 205 was shown in this run already
    EXPECT_THAT(log_.Take(),
                ElementsAre("status 204", "ping unanswered", "server 2 start", "search on"));

    Raise(ServerEvent::AddressHeld, "169.254.1.2");
    const int probes = network_.probes;
    Raise(ServerEvent::AddressHeld, "169.254.1.2"); // already current: nothing
    Advance(3000);
    EXPECT_EQ(network_.probes, probes);
    EXPECT_THAT(log_.Take(), ElementsAre("page 1"));

    // Up again without going out first: the running server is stopped before
    // the next starts, none is left behind.
    network_.link = netprep::LinkState::Unknown;
    Advance(1000);
    BringLinkUp();
    EXPECT_THAT(log_.Take(),
                ElementsAre("status 204", "ping unanswered", "server 2 stop", "server 3 start"));
}

// A server that reports as the cable goes out (its report queued before the
// stop, or raised while the stop waits for it) announces nothing: no 205 after
// 203, no search, no device.
TEST_F(PreparationTest, EventsOfAStoppedServerAreDropped) {
    network_.link = netprep::LinkState::Up;
    network_.usesDhcp = false;
    Start();
    BringLinkUp();
    EXPECT_THAT(log_.Take(), ElementsAre("receive on", "status 204", "ping unanswered",
                                         "server 1 start", "search on"));

    servers_.onStop = [this] {
        servers_.Raise(ServerEvent::Serving);
        servers_.Raise(ServerEvent::AddressHeld, "169.254.1.2");
    };
    network_.link = netprep::LinkState::CableOut;
    // Reported just after the machine saw the cable out, and on every later look.
    network_.linkHook = [this] { servers_.Raise(ServerEvent::Serving); };
    Advance(1000);
    Advance(10000);
    EXPECT_THAT(log_.Take(), ElementsAre("status 203", "search off", "hide pane", "server 1 stop"));
    EXPECT_EQ(current_.Address(), "");
    EXPECT_TRUE(clock_.Settle()) << "the machine waits for the next poll, it does not spin";
}

TEST_F(PreparationTest, DisconnectDuringTheProbeEndsTheRunAfterIt) {
    network_.link = netprep::LinkState::Up;
    network_.usesDhcp = false;
    network_.probeHook = [this] {
        if (network_.probes == 3) {
            prep_.RequestState(PrepState::Disconnect); // while the probe runs
        }
    };
    Start();
    BringLinkUp();
    Raise(ServerEvent::AddressHeld, "169.254.1.3"); // its web server never answers
    log_.Take();
    Advance(250);
    Advance(250);
    prep_.Join();
    EXPECT_EQ(network_.probes, 3);
    EXPECT_THAT(log_.Take(), ElementsAre("server 1 stop", "hide pane", "status 201", "search off",
                                         "receive off", "hide pane", "ended"));

    // After the end the stopped server's events are dropped, requests find no
    // run; the next Connect starts afresh.
    servers_.Raise(ServerEvent::AddressHeld, "169.254.1.4");
    EXPECT_EQ(current_.Address(), "169.254.1.3");
    network_.link = netprep::LinkState::CableOut;
    Start();
    Advance(1000);
    EXPECT_THAT(log_.Take(), ElementsAre("receive on", "status 203", "hide pane"));
    EXPECT_EQ(network_.probes, 3);
}

TEST_F(PreparationTest, RequestsRacingTheTimeOutAreNeverLost) {
    // Every wait times out at once, so the machine's own polls race the
    // requests of four threads all the time.
    Start();
    clock_.FreeRun();
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < kEach; ++i) {
                prep_.RequestState(PrepState::CableOut);
                std::this_thread::yield();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    prep_.RequestState(PrepState::Disconnect);
    prep_.Join();
    EXPECT_EQ(log_.Count("status 203"), kThreads * kEach);
    EXPECT_EQ(log_.Count("status 201"), 1);
}

} // namespace
