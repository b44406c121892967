// The lease book written beside the receive thread: a durable write takes
// milliseconds, and offers must not wait for it. Each batch's edits are
// queued with the acknowledgements that wait for them; the writer's thread
// writes everything queued in one write and only then sends those
// acknowledgements (none when the write failed). Until written, the edits lie
// over the file for the batches decided meanwhile.
#pragma once

#include "dhcpsrv/batch.h"
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/server.h"
#include "platform/clock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace dhcpsrv {

class LeaseBookWriter {
  public:
    // The clock stamps each write.
    LeaseBookWriter(ReplySender send, platform::Clock& clock);
    // Writes what is queued, sends its acknowledgements, then ends the thread.
    ~LeaseBookWriter();
    LeaseBookWriter(const LeaseBookWriter&) = delete;
    LeaseBookWriter& operator=(const LeaseBookWriter&) = delete;

    // Queues a batch's edits and its acknowledgements (their replies are copied).
    void Submit(std::vector<LeaseBookEdit> edits, std::span<const BatchRequest> batch);
    // The edits queued or being written, in order.
    std::vector<LeaseBookEdit> Unwritten() const;

  private:
    struct Group {
        std::vector<LeaseBookEdit> edits;
        std::vector<BatchRequest> acknowledgements;
        std::vector<std::vector<std::uint8_t>> replies; // one per acknowledgement
    };
    void Run();

    const ReplySender send_;
    platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::vector<Group> queue_;   // not yet taken up
    std::vector<Group> writing_; // in the write under way
    bool ending_ = false;
    std::thread thread_;
};

// A batch answered with the lease book written by writer: decided on the file
// with the writer's unwritten edits over it, offers and refusals sent at once,
// the edits and acknowledgements handed to the writer.
void AnswerBatch(const DhcpServer& server, std::span<BatchRequest> batch, const ReplySender& send,
                 LeaseBookWriter& writer);

} // namespace dhcpsrv
