#include "dhcpsrv/lease_book_writer.h"

#include "dhcpsrv/settings_view.h"
#include "trace/trace.h"

#include <utility>

namespace dhcpsrv {

LeaseBookWriter::LeaseBookWriter(ReplySender send, platform::Clock& clock)
    : send_(std::move(send)), clock_(clock), thread_([this] { Run(); }) {}

LeaseBookWriter::~LeaseBookWriter() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    queued_.notify_one();
    thread_.join();
}

void LeaseBookWriter::Submit(std::vector<LeaseBookEdit> edits,
                             std::span<const BatchRequest> batch) {
    Group group;
    group.edits = std::move(edits);
    for (const BatchRequest& item : batch) {
        if (item.length > 0 && item.acknowledges) {
            group.replies.emplace_back(item.reply, item.reply + kReplyBuffer);
            group.acknowledgements.push_back(item);
            group.acknowledgements.back().request = {}; // the receive buffers are reused
        }
    }
    if (group.edits.empty() && group.acknowledgements.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(group));
    }
    queued_.notify_one();
}

std::vector<LeaseBookEdit> LeaseBookWriter::Unwritten() const {
    std::lock_guard lock(mutex_);
    std::vector<LeaseBookEdit> edits;
    for (const auto* groups : {&writing_, &queue_}) {
        for (const Group& group : *groups) {
            edits.insert(edits.end(), group.edits.begin(), group.edits.end());
        }
    }
    return edits;
}

void LeaseBookWriter::Run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return !queue_.empty() || ending_; });
            if (queue_.empty()) {
                return; // ending, and nothing left to write
            }
            writing_ = std::move(queue_);
            queue_.clear();
        }
        // Everything queued meanwhile goes in one write. Only this thread changes
        // writing_ (under the lock), so it reads it here without one.
        std::vector<LeaseBookEdit> edits;
        std::vector<BatchRequest> acknowledgements;
        for (Group& group : writing_) {
            edits.insert(edits.end(), group.edits.begin(), group.edits.end());
            for (std::size_t i = 0; i < group.acknowledgements.size(); ++i) {
                acknowledgements.push_back(group.acknowledgements[i]);
                acknowledgements.back().reply = group.replies[i].data();
            }
        }
        {
            const trace::Batch traceBatch;
            CommitAcknowledgements(edits, acknowledgements, send_, clock_);
        }
        bool idle = false;
        {
            std::lock_guard lock(mutex_);
            writing_.clear();
            idle = queue_.empty();
        }
        // The file just replaced would otherwise be read and parsed at the next
        // batch, on the offers' path; here it costs only a later write's wait.
        if (idle) {
            SettingsView::Current();
        }
    }
}

void AnswerBatch(const DhcpServer& server, std::span<BatchRequest> batch, const ReplySender& send,
                 LeaseBookWriter& writer) {
    std::vector<LeaseBookEdit> edits;
    {
        // Taken before the file is read: an edit no longer listed is in the file
        // by then. One still listed may be in it too; applied again, it comes to the same.
        const std::vector<LeaseBookEdit> unwritten = writer.Unwritten();
        SettingsView view = SettingsView::Current();
        if (!unwritten.empty()) {
            const platform::Clock::WallTime now = server.clock->WallNow();
            ApplyLeaseBookEdits(view, unwritten, LeaseBookSeconds(now), LocalTimeText(now));
        }
        edits = DecideBatch(view, server, batch, &send);
    }
    writer.Submit(std::move(edits), batch);
}

} // namespace dhcpsrv
