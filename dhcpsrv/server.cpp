#include "dhcpsrv/server.h"

#include "dhcpsrv/batch.h"
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/lease_book_writer.h"
#include "dhcpsrv/server_events.h"
#include "dhcpsrv/texts.h"
#include "platform/address_watch.h"
#include "platform/netif.h"
#include "platform/udp_socket.h"
#include "settings/settings.h"
#include "trace/trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace dhcpsrv {
namespace {

constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
constexpr std::size_t kVendorClassBuffer = 50;
constexpr platform::Clock::Duration kSettle{1000};
// An infinite wait is a series of long ones, so simulated time never overflows.
constexpr platform::Clock::Duration kLongWait = std::chrono::hours(1);
bool AnyBindConfigured() {
    for (int i = 0; i < kMaxBinds; ++i) {
        if (!ReadBindAddress(i).empty()) {
            return true;
        }
    }
    return false;
}

// Which adapter answers a datagram that socket i received, if any. A
// broadcast reaches every socket of its interface and is taken by the first;
// a unicast belongs to the adapter with that address on that interface.
std::optional<int> HandlingAdapter(const DhcpServer& server, int i,
                                   const platform::Arrival& arrival) {
    const unsigned interface = server.adapters[static_cast<std::size_t>(i)]->interfaceIndex;
    if (arrival.interfaceIndex != 0 && arrival.interfaceIndex != interface) {
        return std::nullopt;
    }
    int first = -1;
    for (int j = 0; j < static_cast<int>(server.adapters.size()); ++j) {
        const Listener& adapter = *server.adapters[static_cast<std::size_t>(j)];
        if (adapter.interfaceIndex != interface) {
            continue;
        }
        if (first < 0) {
            first = j;
        }
        if (ntohl(adapter.address) == arrival.destination) {
            return j;
        }
    }
    bool broadcast = arrival.destination == kLimitedBroadcast;
    for (std::size_t j = 0; j < server.adapters.size() && !broadcast; ++j) {
        const Listener& adapter = *server.adapters[j];
        broadcast = adapter.interfaceIndex == interface && adapter.mask != 0 &&
                    arrival.destination == (ntohl(adapter.address) | ~adapter.mask);
    }
    if (broadcast && first == i) {
        return i;
    }
    return std::nullopt;
}

// A reply to a relay agent goes to port 67 as a broadcast, which the server's
// own sockets hear again: it is no request from anyone.
bool OwnReply(const DhcpServer& server, const platform::Arrival& arrival,
              const std::uint8_t* datagram, std::size_t length) {
    if (length == 0 || datagram[0] != 2 || arrival.sourcePort != kServerPort) {
        return false;
    }
    for (const auto& adapter : server.adapters) {
        if (ntohl(adapter->address) == arrival.source) {
            return true;
        }
    }
    return false;
}

// Errors a UDP socket reports for a moment, or for an earlier datagram (the
// ICMP answers to what it sent): the next datagram may well arrive.
bool IsTransientReceiveError(int error) {
    switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENOBUFS:
    case ENOMEM:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENONET:
    case EPROTO:
    case EMSGSIZE:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<int> ServedBindIndex(const platform::LocalAddress& local, long servedAdapter,
                                   bool bindsConfigured, const EventSink& events) {
    // Only the configured adapter is served: the IPBIND prefix rule would also
    // take in another adapter whose address merely starts alike (a Wi-Fi adapter
    // that fell back to link-local, a second office network).
    const bool onServedAdapter =
        servedAdapter >= 0 && local.interfaceIndex == static_cast<unsigned long>(servedAdapter);
    int bindIndex = -1;
    if (bindsConfigured && onServedAdapter &&
        MatchBindAddress(platform::FormatIpv4(local.ipv4.address), bindIndex, events)) {
        return bindIndex;
    }
    return std::nullopt;
}

std::size_t WireLength(int built, int minPacketLength) {
    const int length = std::max(built, std::min(minPacketLength, static_cast<int>(kReplyBuffer)));
    return static_cast<std::size_t>(length);
}

bool MatchBindAddress(const std::string& text, int& bindIndex, const EventSink& events) {
    bindIndex = -1;
    int usable = 0;
    for (int i = 0; i < kMaxBinds; ++i) {
        const std::string bind = ReadBindAddress(i);
        if (bind.empty()) {
            continue;
        }
        ++usable;
        if (bind == text) {
            bindIndex = i;
            Raise(events, ServerEvent::Serving);
            return true;
        }
        if (bind.compare(0, 7, text, 0, 7) == 0) {
            bindIndex = i;
            return true;
        }
    }
    return usable == 0;
}

Server::Server(platform::Clock& clock, Wire& wire, EventSink events, ServerOptions options)
    : clock_(clock), wire_(wire),
      // Once a stop has begun nothing more is reported: an event raised while
      // the stop waits for the threads would describe a server that is gone.
      events_([this, sink = std::move(events)](ServerEvent event, const std::string& address) {
          std::lock_guard lock(eventMutex_);
          if (!stopping_) {
              Raise(sink, event, address);
          }
      }),
      options_(std::move(options)) {}

Server::~Server() {
    Stop();
}

void Server::Start() {
    std::lock_guard lock(threadMutex_);
    if (supervisor_.joinable() || stop_.IsSet()) {
        return;
    }
    supervisor_ = std::thread([this] { Supervise(); });
}

void Server::Stop() {
    std::lock_guard lock(threadMutex_);
    {
        std::lock_guard eventLock(eventMutex_);
        stopping_ = true;
    }
    stop_.Set();
    wake_.Set(); // wakes the wait if the thread already waits; if not, it sees the stop first
    if (supervisor_.joinable()) {
        supervisor_.join();
    }
}

void Server::NotifyAddressChange() {
    change_.Set();
    wake_.Set();
}

bool Server::Wait(platform::Clock::Duration timeout) {
    ++steps_;
    return clock_.WaitFor(wake_, timeout);
}

bool Server::Settle(platform::Clock::Duration duration) {
    ++steps_;
    return !clock_.WaitFor(stop_, duration);
}

void Server::SendReply(const DhcpServer& server, const BatchRequest& item) const {
    const Listener& adapter = *server.adapters[static_cast<std::size_t>(item.adapter)];
    std::uint32_t giaddr = 0;
    std::memcpy(&giaddr, item.reply + 24, 4);
    const std::uint16_t port = giaddr != 0 ? kServerPort : kClientPort;
    if (const platform::SysStatus sent =
            server.ports->Send(item.reply, WireLength(item.length, server.minPacketLength), port,
                               adapter.interfaceIndex, ntohl(adapter.address));
        !sent) {
        TRACE_IF_ENABLED(texts::kSendError, sent.Error());
    } else if (options_.replyTimer) {
        options_.replyTimer(std::chrono::steady_clock::now() - item.arrived, item.acknowledges);
    }
}

Server::Taken Server::TakeDatagram(const DhcpServer& server, int i, std::uint8_t* request,
                                   BatchRequest& item) const {
    platform::Arrival arrival;
    const platform::SysResult<std::size_t> received =
        server.ports->Receive(static_cast<std::size_t>(i), request, kRequestBuffer, arrival);
    const auto arrived = std::chrono::steady_clock::now();
    if (!received) {
        if (IsTransientReceiveError(received.Error())) {
            return Taken::kNone;
        }
        TRACE_IF_ENABLED(texts::kReceiveError, received.Error());
        return Taken::kFailed;
    }
    const std::size_t n = received.Value();
    const std::optional<int> handler = HandlingAdapter(server, i, arrival);
    if (!handler || OwnReply(server, arrival, request, n)) {
        return Taken::kNone; // another local address, or another socket's copy of a broadcast
    }
    const Listener& adapter = *server.adapters[static_cast<std::size_t>(*handler)];
    item =
        BatchRequest{*handler, ntohl(adapter.address), {request, n}, item.reply, arrived, 0, false};
    return Taken::kRequest;
}

void Server::ReceiveLoop(DhcpServer& server) {
    if (!server.sending || server.adapters.empty()) {
        return;
    }
    const int listeners = static_cast<int>(server.adapters.size());
    // The buffers of one batch, made once.
    std::vector<std::uint8_t> requests(kBatchLimit * kRequestBuffer);
    std::vector<std::uint8_t> replies(kBatchLimit * kReplyBuffer);
    std::array<BatchRequest, kBatchLimit> batch;
    std::vector<bool> ready;
    // The supervisor restarts the serving when this loop ends on an error.
    const auto failed = [this] {
        receiveEnded_.Set();
        wake_.Set();
    };
    const ReplySender send = [&](const BatchRequest& item) { SendReply(server, item); };
    LeaseBookWriter writer(send, clock_); // ends (writing what is queued) before the sockets close
    for (;;) {
        // The batch's trace lines reach the file in few writes; it is opened once
        // a request is there, so nobody's lines wait in memory while the server idles.
        std::optional<trace::Batch> traceBatch;
        // Waits for the first request, then takes what else has arrived, up to a batch.
        std::size_t count = 0;
        for (bool first = true; count < kBatchLimit; first = false) {
            const platform::SysResult<platform::WaitOutcome> waited =
                server.ports->Wait(first, ready);
            if (waited && waited.Value() == platform::WaitOutcome::Idle) {
                break;
            }
            if (!traceBatch) {
                traceBatch.emplace();
            }
            if (!waited) {
                TRACE_IF_ENABLED(texts::kPollError, waited.Error());
                failed();
                return;
            }
            if (waited.Value() == platform::WaitOutcome::Woken) {
                return;
            }
            for (int i = 0; i < listeners && count < kBatchLimit; ++i) {
                if (!ready[static_cast<std::size_t>(i)]) {
                    continue;
                }
                BatchRequest& item = batch[count];
                item.reply = replies.data() + count * kReplyBuffer;
                const Taken taken =
                    TakeDatagram(server, i, requests.data() + count * kRequestBuffer, item);
                if (taken == Taken::kFailed) {
                    failed();
                    return;
                }
                if (taken == Taken::kRequest) {
                    std::fill(item.reply, item.reply + kReplyBuffer, std::uint8_t{0});
                    ++count;
                }
            }
        }
        if (count > 0) {
            AnswerBatch(server, std::span(batch.data(), count), send, writer);
        }
    }
}

void Server::StopServing() {
    if (!current_) {
        return;
    }
    current_->ports->Wake();
    if (receiver_.joinable()) {
        receiver_.join();
    }
    receiveEnded_.Reset(); // a failure of the thread just ended is dealt with
    current_.reset();      // closes every listener, the sender and the waker
    TRACE_IF_ENABLED(texts::kServerTerminated);
}

void Server::StartServing() {
    auto server = std::make_unique<DhcpServer>();
    TRACE_IF_ENABLED(texts::kServerStarted);
    server->ports = wire_.Open();
    server->events = events_;
    server->clock = &clock_;
    server->vendorClass = settings::ReadIniString(kSettings, "VENDORCLASS", "", kVendorClassBuffer);
    if (!server->vendorClass.empty()) {
        TRACE_IF_ENABLED(texts::kVendorClassOnly, server->vendorClass.c_str());
    }
    server->minPacketLength =
        std::min(settings::ReadIniInt(kSettings, "MINPACKETLENGTH", kDefaultMinPacketLength), 4096);

    // Without any IPBIND key every local address would be served, the office
    // network included: that only happens when the rebuild found no adapter,
    // and then nothing is served.
    const bool bindsConfigured = AnyBindConfigured();
    if (!bindsConfigured) {
        TRACE_IF_ENABLED(texts::kNoBindConfigured);
    }
    const long servedAdapter = settings::ConfiguredAdapter();
    int k = 0;
    for (const platform::LocalAddress& local : wire_.LocalAddresses()) {
        const int adapterNumber = k++;
        const std::string text = platform::FormatIpv4(local.ipv4.address);
        if (const std::optional<int> bindIndex =
                ServedBindIndex(local, servedAdapter, bindsConfigured, events_)) {
            if (server->adapters.size() == kMaxAdapters) {
                continue; // the tables are full
            }
            auto adapter = std::make_unique<Listener>();
            adapter->address = htonl(local.ipv4.address);
            adapter->addressText = text;
            adapter->interfaceIndex = local.interfaceIndex;
            adapter->mask = local.ipv4.mask;
            adapter->bindIndex = *bindIndex;
            if (!server->ports->Listen(*adapter)) {
                continue;
            }
            TRACE_IF_ENABLED(texts::kAdapterFound, adapterNumber, text.c_str());
            server->adapters.push_back(std::move(adapter));
        } else if (text == "127.0.0.1" || text.rfind("169.254", 0) == 0) {
            TRACE_IF_ENABLED(texts::kAdapterNotUsed, adapterNumber, text.c_str());
        } else {
            TRACE_IF_ENABLED(texts::kAdapterNotUsedUnterminated, adapterNumber, text.c_str());
            TRACE_IF_ENABLED(texts::kReleaseIpAddress);
        }
    }
    if (!server->adapters.empty()) {
        server->sending = server->ports->OpenSender();
    }
    current_ = std::move(server);
    receiver_ = std::thread([this, served = current_.get()] { ReceiveLoop(*served); });
}

void Server::Supervise() {
    // Without the subscription the server simply never restarts on changes.
    watch_ = std::make_unique<platform::AddressWatch>([this] { NotifyAddressChange(); });
    const long adapter = settings::ConfiguredAdapter();
    ConfigureIniFile(adapter, clock_);
    // A stop wins at every step: a server stopped while it settles neither
    // starts serving nor rebuilds the settings file again.
    if (Settle(kSettle)) {
        StartServing();
        SuperviseServing(adapter);
    }
    StopServing();
    watch_.reset();
}

void Server::SuperviseServing(long adapter) {
    std::optional<platform::Clock::Duration> timeout; // none: wait without limit
    while (!stop_.IsSet()) {
        const bool woken = Wait(timeout.value_or(kLongWait));
        if (stop_.IsSet()) {
            return;
        }
        if (woken) {
            // A change, or a receive thread that gave up: every further one
            // starts the second anew.
            const bool changed = change_.TryTake();
            const bool receiveEnded = receiveEnded_.TryTake();
            if (changed || receiveEnded) {
                timeout = kSettle;
            }
            continue;
        }
        if (!timeout) {
            continue;
        }
        StopServing();
        if (!Settle(kSettle)) {
            return;
        }
        ConfigureIniFile(adapter, clock_);
        if (!Settle(kSettle)) {
            return;
        }
        StartServing();
        timeout.reset();
    }
}

} // namespace dhcpsrv
