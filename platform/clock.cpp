#include "platform/clock.h"

#include <thread>

namespace platform {
namespace {

class RealClock : public Clock {
  public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void SleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
    bool WaitFor(Event& event, Duration timeout) override { return event.WaitFor(timeout); }
};

// How often a simulated waiter looks at its event in real time.
constexpr std::chrono::milliseconds kPollInterval(1);

} // namespace

Clock& SystemClock() {
    static RealClock clock;
    return clock;
}

Clock::TimePoint FakeClock::Now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::SleepFor(Duration duration) {
    std::unique_lock lock(mutex_);
    const TimePoint deadline = now_ + duration;
    ++blocked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= deadline; });
    --blocked_;
}

bool FakeClock::WaitFor(Event& event, Duration timeout) {
    std::unique_lock lock(mutex_);
    const TimePoint deadline = now_ + timeout;
    ++blocked_;
    changed_.notify_all();
    bool taken = false;
    while (!(taken = event.TryTake()) && now_ < deadline) {
        changed_.wait_for(lock, kPollInterval);
    }
    --blocked_;
    return taken;
}

void FakeClock::Advance(Duration duration) {
    {
        std::lock_guard lock(mutex_);
        now_ += duration;
    }
    changed_.notify_all();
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
