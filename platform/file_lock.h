// An exclusive advisory lock between processes that share a file, taken on a
// lock file beside it ("<name>.lock"), waited for a bounded time only: anyone
// who may create files in the folder can take the lock and keep it.
#pragma once

#include "platform/unique_fd.h"

#include <chrono>
#include <string>

namespace platform {

class FileLock {
  public:
    static constexpr std::chrono::milliseconds kDefaultWait{5000};

    // Waits up to `wait` for the lock on "<name>.lock" in folder (a descriptor
    // from OpenFolder; the lock keeps a copy of it). Held() is false when the
    // wait ran out (Busy()) or when no lock file can be made there (a
    // read-only folder, a link or FIFO planted at its name): the caller must
    // not write then.
    FileLock(int folder, const std::string& name, std::chrono::milliseconds wait = kDefaultWait);
    // The same for "<path>.lock".
    explicit FileLock(const std::string& path, std::chrono::milliseconds wait = kDefaultWait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return fd_.Valid(); }
    // Another process held the lock for the whole wait.
    bool Busy() const { return busy_; }

  private:
    void Take(std::chrono::milliseconds wait);

    UniqueFd folder_;
    std::string lockName_;
    UniqueFd fd_;
    bool busy_ = false;
};

} // namespace platform
