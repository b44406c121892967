/*
 * Provides the real Clock as a function-local static and a FakeClock whose time moves only when
 * Advance is called. All FakeClock state sits under one mutex and one condition variable, and
 * every sleep or wait goes through BlockUntil. BlockUntil keeps counts of blocked threads and of
 * those that have seen the latest advance, which lets Advance return only once each blocked thread
 * has rechecked its condition against the new time.
 */
#include "platform/clock.h"

#include <thread>

namespace platform {
namespace {

class RealClock : public Clock {
  public:
    // The real clock delegates to the standard library and to Event itself; WallNow stays the base
    // system_clock version.
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void SleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
    bool WaitFor(Event& event, Duration timeout) override { return event.WaitFor(timeout); }
};

// How often a simulated waiter looks at its event in real time.
constexpr std::chrono::milliseconds kPollInterval(1);

} // namespace

Clock& SystemClock() {
    // Built on first call; C++ makes that first construction happen once even when threads race.
    static RealClock clock;
    return clock;
}

Clock::TimePoint FakeClock::Now() {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::WallTime FakeClock::WallNow() {
    std::lock_guard lock(mutex_);
    // Start wall time plus the simulated time elapsed: after Advance of 3 s, WallNow is 3 s past
    // its value at construction.
    return wallAtStart_ +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - TimePoint{});
}

void FakeClock::SetWallTime(WallTime at) {
    std::lock_guard lock(mutex_);
    // Solved for wallAtStart_ so WallNow returns `at` now and keeps moving with later advances.
    wallAtStart_ =
        at - std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - TimePoint{});
}

void FakeClock::SleepFor(Duration duration) {
    std::unique_lock lock(mutex_);
    const TimePoint deadline = now_ + duration;
    BlockUntil(
        lock, [&] { return now_ >= deadline; }, std::nullopt);
}

bool FakeClock::WaitFor(Event& event, Duration timeout) {
    std::unique_lock lock(mutex_);
    const TimePoint deadline = now_ + timeout;
    bool taken = false;
    // The event's Set wakes only its own condition, never changed_, so it is polled with TryTake
    // every kPollInterval of real time; TryTake runs first, so an event set by the deadline is
    // still taken.
    BlockUntil(
        lock, [&] { return (taken = event.TryTake()) || now_ >= deadline; }, kPollInterval);
    return taken;
}

void FakeClock::BlockUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
                           std::optional<Duration> poll) {
    // Counted as blocked and as having seen the current advances_, and announced so Advance and
    // WaitForBlocked recheck.
    ++blocked_;
    ++lookedSinceAdvance_;
    std::uint64_t seen = advances_;
    changed_.notify_all();
    while (!done()) {
        if (poll) {
            changed_.wait_for(lock, *poll);
        } else {
            changed_.wait(lock);
        }
        // A thread may wake many times per Advance; comparing advances_ counts it as having looked
        // only once for each.
        if (seen != advances_) {
            seen = advances_;
            ++lookedSinceAdvance_;
            changed_.notify_all();
        }
    }
    --blocked_;
    --lookedSinceAdvance_;
    changed_.notify_all();
}

void FakeClock::Advance(Duration duration) {
    std::unique_lock lock(mutex_);
    // Resets the looked count, then waits at most 10 s of real time for every blocked thread to
    // look, so a stuck waiter cannot hang the test.
    now_ += duration;
    ++advances_;
    lookedSinceAdvance_ = 0;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return lookedSinceAdvance_ >= blocked_; });
}

bool FakeClock::WaitForBlocked(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return blocked_ >= count; });
}

int FakeClock::Blocked() {
    std::lock_guard lock(mutex_);
    return blocked_;
}

} // namespace platform
