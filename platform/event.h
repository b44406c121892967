// Events as the workers signal each other: manual reset (stays set until
// reset) or auto reset (one waiter takes it), over a mutex and a condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class Event {
  public:
    enum class Mode { ManualReset, AutoReset };

    explicit Event(Mode mode, bool initiallySet = false) : mode_(mode), set_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event was set within the time; an auto-reset event is then taken.
    bool WaitFor(std::chrono::milliseconds timeout);
    void Wait();
    // Takes the event when it is set, without waiting.
    bool TryTake();

  private:
    const Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_;
};

} // namespace platform
