// The outcome of a system call, or of a few in a row: the value, or which step
// failed and with what errno, so a caller can report the failure as it was.
#pragma once

#include <utility>
#include <variant>

namespace platform {

// The failed step, as the diagnostics name it, and its errno.
struct SysFailure {
    const char* step = "";
    int error = 0;
};

template <typename T> class SysResult {
  public:
    SysResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    SysResult(SysFailure failure) : state_(std::in_place_index<1>, failure) {}

    explicit operator bool() const { return state_.index() == 0; }
    // Only on success.
    const T& Value() const { return std::get<0>(state_); }
    T& Value() { return std::get<0>(state_); }
    // Only on failure.
    const char* Step() const { return std::get<1>(state_).step; }
    int Error() const { return std::get<1>(state_).error; }

  private:
    std::variant<T, SysFailure> state_;
};

template <> class SysResult<void> {
  public:
    SysResult() = default;
    SysResult(SysFailure failure) : failure_(failure), failed_(true) {}

    explicit operator bool() const { return !failed_; }
    const char* Step() const { return failure_.step; }
    int Error() const { return failure_.error; } // 0 on success

  private:
    SysFailure failure_;
    bool failed_ = false;
};

using SysStatus = SysResult<void>;

} // namespace platform
