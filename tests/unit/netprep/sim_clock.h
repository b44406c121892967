// Simulated time for one machine thread: the test moves time from one of the
// machine's deadlines to the next and waits until the machine has blocked
// again, so every step is deterministic.
#pragma once

#include "platform/clock.h"
#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace testsupport {

class SimClock : public platform::Clock {
  public:
    TimePoint Now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void SleepFor(Duration duration) override { Block(nullptr, duration); }
    bool WaitFor(platform::Event& event, Duration timeout) override {
        return Block(&event, timeout);
    }

    // The machine has ended: it will not block again.
    void SetEnded(std::function<bool()> ended) {
        std::lock_guard lock(mutex_);
        ended_ = std::move(ended);
    }

    // Until the machine sleeps, or waits for an event nobody has set.
    bool Settle() {
        std::unique_lock lock(mutex_);
        return WaitIdle(lock, entries_);
    }

    // Moves time on, stopping at every deadline the machine reaches meanwhile.
    void Advance(Duration duration) {
        std::unique_lock lock(mutex_);
        const TimePoint end = now_ + duration;
        while (WaitIdle(lock, entries_) && deadline_ <= end) {
            now_ = deadline_;
            const std::uint64_t entries = entries_;
            changed_.notify_all();
            if (!WaitIdle(lock, entries + 1)) {
                break;
            }
        }
        if (now_ < end) {
            now_ = end;
        }
        changed_.notify_all();
    }

    // From now on every sleep and wait returns at once (tear-down, races).
    void FreeRun() {
        std::lock_guard lock(mutex_);
        free_ = true;
        changed_.notify_all();
    }

  private:
    bool Idle() const { return blocked_ && (event_ == nullptr || !event_->IsSet()); }

    // Until the machine has entered its minEntries-th block and is idle there;
    // false when it has ended instead, or after ten seconds of real time.
    bool WaitIdle(std::unique_lock<std::mutex>& lock, std::uint64_t minEntries) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(entries_ >= minEntries && Idle())) {
            if ((ended_ && ended_()) || std::chrono::steady_clock::now() > limit) {
                return false;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }

    bool Block(platform::Event* event, Duration duration) {
        std::unique_lock lock(mutex_);
        if (free_) {
            return event != nullptr && event->TryTake();
        }
        deadline_ = now_ + duration;
        event_ = event;
        blocked_ = true;
        ++entries_;
        changed_.notify_all();
        bool taken = false;
        while (!(event != nullptr && (taken = event->TryTake())) && now_ < deadline_ && !free_) {
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
        blocked_ = false;
        event_ = nullptr;
        changed_.notify_all();
        return taken;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_{};
    TimePoint deadline_{};
    platform::Event* event_ = nullptr;
    bool blocked_ = false;
    bool free_ = false;
    std::uint64_t entries_ = 0;
    std::function<bool()> ended_;
};

} // namespace testsupport
