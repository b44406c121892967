// What the trace's log-line writer got: Sink() is handed to TraceInit (or
// settings::InitTrace), and the owner installs another before this goes.
#pragma once

#include "trace/trace.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class TraceLines {
  public:
    TraceLines() = default;
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    trace::LogLineSink Sink() {
        return [this](const char* text) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(text);
        };
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace testsupport
