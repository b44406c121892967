/*
 * Implements Event as a flag guarded by a mutex and a condition variable. Set notifies every
 * waiter for manual reset and one for auto reset, and each way of taking it (WaitFor, Wait,
 * TryTake) clears the flag under the same lock for auto reset, so only one taker sees a given Set.
 */
#include "platform/event.h"

namespace platform {

void Event::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // Notified after the lock is released, so a woken waiter does not at once block on the mutex.
    if (mode_ == Mode::ManualReset) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return set_; })) {
        return false;
    }
    if (mode_ == Mode::AutoReset) {
        set_ = false;
    }
    return true;
}

void Event::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
    if (mode_ == Mode::AutoReset) {
        set_ = false;
    }
}

bool Event::TryTake() {
    std::lock_guard lock(mutex_);
    if (!set_) {
        return false;
    }
    if (mode_ == Mode::AutoReset) {
        set_ = false;
    }
    return true;
}

} // namespace platform
