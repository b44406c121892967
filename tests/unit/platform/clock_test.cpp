/*
 * Tests for the fake clock, the event, IPv4 text and the interface list. Each fake-clock test
 * starts a thread that blocks on the clock, waits until the clock counts it as blocked, and only
 * then moves time or sets the event. Time moves only through Advance, so each wake-up in these
 * tests follows from a step the test takes.
 */
#include "platform/clock.h"
#include "platform/netif.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(FakeClock, SleepersWakeOnlyWhenTimeReachesTheirDeadline) {
    platform::FakeClock clock;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.SleepFor(1000ms);
        woke = true;
    });
    // Waiting until the sleeper is counted as blocked means its 1000 ms deadline is taken before
    // any Advance, not after it.
    ASSERT_TRUE(clock.WaitForBlocked(1));
    clock.Advance(999ms); // returns once the sleeper has looked at the new time
    EXPECT_EQ(clock.Blocked(), 1);
    EXPECT_FALSE(woke);
    // 999 + 1 = 1000 ms reaches the deadline exactly, so reaching it is enough to wake the sleeper
    // and it need not be passed.
    clock.Advance(1ms);
    EXPECT_EQ(clock.Blocked(), 0);
    sleeper.join();
    EXPECT_TRUE(woke);
}

TEST(FakeClock, WaitEndsOnTheEventOrTheDeadline) {
    platform::FakeClock clock;
    platform::Event event(platform::Event::Mode::AutoReset);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = clock.WaitFor(event, 500ms) ? 1 : 0; });
    ASSERT_TRUE(clock.WaitForBlocked(1));
    event.Set();
    waiter.join();
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(event.IsSet()); // auto reset: taken by the waiter

    // The auto-reset event was already taken by the first waiter, so this second wait can end only
    // at its deadline.
    std::thread timeout([&] { result = clock.WaitFor(event, 500ms) ? 1 : 0; });
    ASSERT_TRUE(clock.WaitForBlocked(1));
    clock.Advance(500ms);
    timeout.join();
    EXPECT_EQ(result, 0);
}

TEST(Event, ManualResetStaysSetForEveryWaiter) {
    platform::Event event(platform::Event::Mode::ManualReset);
    // The event has not been set yet, so a 1 ms wait ends with false.
    EXPECT_FALSE(event.WaitFor(1ms));
    event.Set();
    EXPECT_TRUE(event.WaitFor(0ms));
    EXPECT_TRUE(event.WaitFor(0ms));
    event.Reset();
    // After Reset nothing is left to take, although two waits before it found the event set.
    EXPECT_FALSE(event.TryTake());
}

TEST(Ipv4Text, ParsesOnlyDottedQuads) {
    EXPECT_EQ(platform::ParseIpv4("169.254.1.1"), 0xA9FE0101u);
    EXPECT_EQ(platform::FormatIpv4(0xA9FE0102u), "169.254.1.2");
    // The rejected texts have too few or too many parts, a part above 255, a trailing blank,
    // letters, an empty part, four digits or a sign.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1..2.3",
                            "0001.2.3.4", "-1.2.3.4"})
        EXPECT_FALSE(platform::ParseIpv4(bad).has_value()) << bad;
}

TEST(Interfaces, LoopbackIsListedWithItsAddress) {
    bool found = false;
    for (const auto& item : platform::ListInterfaces()) {
        if (item.loopback && !item.ipv4.empty()) {
            found = true;
            EXPECT_EQ(item.ipv4.front().address, 0x7F000001u);
            EXPECT_EQ(item.ipv4.front().mask, 0xFF000000u);
        }
    }
    EXPECT_TRUE(found);
}

} // namespace
