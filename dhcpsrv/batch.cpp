/*
 * Answers DHCP requests in batches. DecideBatch decides each request against one settings view,
 * raises its events, and folds its lease-book edits into the view for the requests after it. When
 * given a sender, it sends replies that are not acknowledgements at once. CommitAcknowledgements
 * then writes all the edits in one ini edit and sends acknowledgements only if that write
 * succeeded. AnswerBatch chains the two, and ProcessRequest wraps a single datagram as a batch of
 * one.
 */
#include "dhcpsrv/batch.h"

#include "dhcpsrv/texts.h"
#include "trace/trace.h"

#include <iterator>
#include <string>

namespace dhcpsrv {

int ProcessRequest(const DhcpServer& server, int adapter, std::span<const std::uint8_t> request,
                   std::uint8_t* reply, std::uint32_t serverAddress) {
    BatchRequest one;
    one.adapter = adapter;
    one.serverAddress = serverAddress;
    one.request = request;
    one.reply = reply;
    int sent = 0;
    // The sender only records the length. For one item it runs at most once, either at once or
    // after the commit, so sent ends as the reply's length, or 0 when nothing was sent, including
    // a withheld acknowledgement.
    AnswerBatch(server, std::span(&one, 1), [&](const BatchRequest& item) { sent = item.length; });
    return sent;
}

std::vector<LeaseBookEdit> DecideBatch(SettingsView& view, const DhcpServer& server,
                                       std::span<BatchRequest> batch,
                                       const ReplySender* sendAtOnce) {
    std::vector<LeaseBookEdit> all;
    // The stamp is made on the first edit of the batch and reused by each later one, so all edits
    // of a batch carry the same time.
    std::uint32_t stampSeconds = 0;
    std::string stamp;
    for (BatchRequest& item : batch) {
        // item.adapter is used directly as an index into server.adapters, so it must name an
        // existing adapter.
        const Listener& adapter = *server.adapters[static_cast<std::size_t>(item.adapter)];
        TRACE_IF_ENABLED(texts::kAdapterRecognizedRequest, item.adapter,
                         adapter.addressText.c_str());
        const DecisionContext context{.view = view,
                                      .server = server,
                                      .serverIdentity = adapter.addressText,
                                      .serverAddress = item.serverAddress,
                                      .bindIndex = adapter.bindIndex,
                                      .now = server.clock->WallNow()};
        Decision decision = Decide(context, item.request, item.reply);
        for (const RaisedEvent& event : decision.events) {
            Raise(server.events, event.event, event.address);
        }
        item.length = decision.length;
        item.acknowledges = decision.acknowledges;
        // A length of 0 or less means no reply; acknowledgements never go out here, only replies
        // that promise nothing, and only when a sender was given.
        if (item.length <= 0) {
            TRACE_IF_ENABLED(texts::kRequestIgnored);
        } else if (sendAtOnce != nullptr && !item.acknowledges) {
            // An offer promises nothing: its trace lines follow with the batch's
            // (a write per offer would cost more than the offer itself).
            TRACE_IF_ENABLED(texts::kSendingResponse);
            (*sendAtOnce)(item);
        }
        if (decision.edits.empty()) {
            continue;
        }
        if (stamp.empty()) {
            stampSeconds = LeaseBookSeconds(context.now);
            stamp = LocalTimeText(context.now);
        }
        // The edits enter the view before the next item is decided, so a later request in the same
        // batch sees this one's lease.
        ApplyLeaseBookEdits(view, decision.edits, stampSeconds, stamp);
        std::move(decision.edits.begin(), decision.edits.end(), std::back_inserter(all));
    }
    return all;
}

void SendReplies(std::span<const BatchRequest> batch, bool acknowledgements,
                 const ReplySender& send) {
    bool any = false;
    for (const BatchRequest& item : batch) {
        if (item.length > 0 && item.acknowledges == acknowledgements) {
            TRACE_IF_ENABLED(texts::kSendingResponse);
            any = true;
        }
    }
    if (!any) {
        return;
    }
    // Every queued trace line reaches the file before the first reply leaves; reached only when at
    // least one reply of the wanted kind exists.
    trace::FlushPending();
    for (const BatchRequest& item : batch) {
        if (item.length > 0 && item.acknowledges == acknowledgements) {
            send(item);
        }
    }
}

void CommitAcknowledgements(const std::vector<LeaseBookEdit>& edits,
                            std::span<BatchRequest> acknowledgements, const ReplySender& send,
                            platform::Clock& clock) {
    // On a failed write each acknowledgement's length becomes 0, so SendReplies skips it and
    // ProcessRequest reports 0 for it.
    if (!ApplyLeaseBookEdits(edits, clock)) {
        for (BatchRequest& item : acknowledgements) {
            if (item.length > 0 && item.acknowledges) {
                TRACE_IF_ENABLED(texts::kAckWithheld);
                item.length = 0;
            }
        }
    }
    SendReplies(acknowledgements, true, send);
}

void AnswerBatch(const DhcpServer& server, std::span<BatchRequest> batch, const ReplySender& send) {
    std::vector<LeaseBookEdit> edits;
    {
        SettingsView view = SettingsView::Current();
        edits = DecideBatch(view, server, batch, &send);
    }
    CommitAcknowledgements(edits, batch, send, *server.clock);
}

} // namespace dhcpsrv
