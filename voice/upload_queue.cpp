/*
 * Posted jobs wait in a mutex-guarded deque; one worker thread wakes on the condition variable or
 * its stop token and runs them in the order they were posted.
 */
#include "voice/upload_queue.h"

#include <utility>

namespace voice {

UploadQueue::UploadQueue() : thread_([this](const std::stop_token& stop) { Run(stop); }) {}

void UploadQueue::Post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    posted_.notify_one();
}

void UploadQueue::Run(const std::stop_token& stop) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, stop, [this] { return !jobs_.empty(); });
            if (jobs_.empty()) {
                return; // stopped, nothing left
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs outside the lock, so Post never blocks behind a running upload.
        job(stop);
    }
}

} // namespace voice
