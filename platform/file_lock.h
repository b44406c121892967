// An exclusive advisory lock between processes that share a file, taken on a
// lock file beside it ("<path>.lock").
#pragma once

#include <string>

namespace platform {

class FileLock {
  public:
    // Blocks until the lock on "<path>.lock" is held. When the lock file cannot
    // be created or locked (a read-only folder, say) the guard holds nothing and
    // Held() is false: the caller's own write there fails anyway.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return fd_ >= 0; }

  private:
    std::string lockPath_;
    int fd_ = -1;
};

} // namespace platform
