// Requests received together, answered together: one settings view for their
// decisions, one durable lease-book write for their edits, and the
// acknowledgements only after it.
#pragma once

#include "dhcpsrv/config_file.h"
#include "dhcpsrv/decision.h"
#include "dhcpsrv/server.h"
#include "dhcpsrv/settings_view.h"
#include "platform/clock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace dhcpsrv {

// The most requests the server answers together: one settings view and one
// lease-book write for all of them.
inline constexpr std::size_t kBatchLimit = 8;

// One request of a batch: where it came in, its datagram, and its reply.
struct BatchRequest {
    int adapter = 0;                       // of the server, the one that answers it
    std::uint32_t serverAddress = 0;       // that adapter's address, host order
    std::span<const std::uint8_t> request; // the datagram as received
    std::uint8_t* reply = nullptr;         // kReplyBuffer zeros
    std::chrono::steady_clock::time_point arrived{};
    int length = 0; // of the reply built, 0 for none (also for an ACK withheld)
    bool acknowledges = false;
};

// Sends one reply that was built.
using ReplySender = std::function<void(const BatchRequest&)>;

// Decides the requests in order on one view, each seeing the lease-book edits
// of those before it (they are added to the view), and raises each decision's
// events; returns all the edits in order. Traces each request's adapter line,
// and a request without reply. With sendAtOnce, each reply that promises
// nothing (offers, refusals) goes out as soon as it is decided; its trace
// lines reach the file with the batch's, the acknowledgements' before them.
std::vector<LeaseBookEdit> DecideBatch(SettingsView& view, const DhcpServer& server,
                                       std::span<BatchRequest> batch,
                                       const ReplySender* sendAtOnce = nullptr);

// Sends the replies of the batch that are acknowledgements, or those that are
// not, each with its trace line; the trace file has every line before the
// first goes out.
void SendReplies(std::span<const BatchRequest> batch, bool acknowledgements,
                 const ReplySender& send);
// Writes the edits in one durable write and then sends the acknowledgements
// among the requests; when the write fails, none of them (their length becomes 0).
void CommitAcknowledgements(const std::vector<LeaseBookEdit>& edits,
                            std::span<BatchRequest> acknowledgements, const ReplySender& send,
                            platform::Clock& clock);

// Answers a batch of requests received together, on the settings file as it
// is when the batch starts: the replies that promise nothing (offers,
// refusals) go out as they are decided, then the edits of the whole batch are
// written in one durable write, and only once it succeeded do the
// acknowledgements go out; a failed write withholds them all (a client
// acknowledged must find its lease in the book). The trace file holds every
// line of the batch before an acknowledgement goes out.
void AnswerBatch(const DhcpServer& server, std::span<BatchRequest> batch, const ReplySender& send);

// A batch of one datagram received by adapter i of the server, its reply only
// built into reply (kReplyBuffer zeros). serverAddress is the adapter's
// address in host order. Returns the reply length, or 0 for no reply.
int ProcessRequest(const DhcpServer& server, int adapter, std::span<const std::uint8_t> request,
                   std::uint8_t* reply, std::uint32_t serverAddress);

} // namespace dhcpsrv
