// Uploads one at a time, in the order they were posted, on a thread of their
// own: a device that takes its file slowly holds up neither the window nor
// the program's end.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace voice {

class UploadQueue {
  public:
    // A job runs once; its token is stopped when the queue ends.
    using Job = std::function<void(std::stop_token)>;

    UploadQueue();
    // Stops the running job's token, runs the waiting ones with theirs
    // already stopped (so each still ends the way a stopped one does), joins.
    ~UploadQueue() = default;
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    void Post(Job job);

  private:
    void Run(const std::stop_token& stop);

    std::mutex mutex_;
    std::condition_variable_any posted_;
    std::deque<Job> jobs_;
    std::jthread thread_; // last: stopped and joined before the rest goes
};

} // namespace voice
