// Time as the state machines see it. The workers sleep, wait and read the time
// only through a Clock, so tests run the real machines in simulated time.
#pragma once

#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace platform {

class Clock {
  public:
    using Duration = std::chrono::milliseconds;
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint Now() = 0;
    virtual void SleepFor(Duration duration) = 0;
    // True when the event was set (and taken, for auto reset) before the time ran out.
    virtual bool WaitFor(Event& event, Duration timeout) = 0;
    // The calendar time, for what is stamped or kept across runs (lease ends).
    virtual WallTime WallNow() { return std::chrono::system_clock::now(); }
};

// The real clock.
Clock& SystemClock();

// Simulated time for tests: it stands still until Advance moves it. Sleepers and
// waiters wake when their deadline is reached; waiters also when their event is set.
class FakeClock : public Clock {
  public:
    TimePoint Now() override;
    void SleepFor(Duration duration) override;
    bool WaitFor(Event& event, Duration timeout) override;
    // The wall time (the real time at construction, or as set), moved on with
    // the simulated time.
    WallTime WallNow() override;
    void SetWallTime(WallTime at);

    // Moves time on and returns once every thread blocked here has looked at the
    // new time (bounded in real time): those it woke have left, the others still
    // block, so a test can tell "not yet" without waiting for it.
    void Advance(Duration duration);
    // Blocks (in real time, bounded by limit) until count threads sleep or wait here.
    bool WaitForBlocked(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    int Blocked();

  private:
    // Counts the caller as blocked until done() holds, looking again after every
    // wake-up and at least every poll (the waiters' events are not ours).
    void BlockUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
                    std::optional<Duration> poll);

    std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_{};
    // The wall time when now_ was TimePoint{}: the real time at construction.
    WallTime wallAtStart_ = std::chrono::system_clock::now();
    int blocked_ = 0;
    std::uint64_t advances_ = 0;
    int lookedSinceAdvance_ = 0; // blocked threads that have seen advances_
};

} // namespace platform
