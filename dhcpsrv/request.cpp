/*
 * Answers batches of DHCP requests against the settings file. Each request is parsed and its
 * client is found by hardware address or given a pool address. An offer, acknowledgement or NAK is
 * then built into the item's reply buffer. AnswerBatch takes one settings view for the whole
 * batch; DecideBatch runs Decide on each item, sends offers and NAKs at once, and applies each
 * item's lease-book edits to that view before the next item. Once the view is released,
 * CommitAcknowledgements writes all the edits and sends the acknowledgements only if that write
 * succeeded. ProcessRequest wraps a single request as a batch of one.
 */
#include "dhcpsrv/request.h"

#include "dhcpsrv/config_file.h"
#include "dhcpsrv/pools.h"
#include "dhcpsrv/server_events.h"
#include "dhcpsrv/texts.h"
#include "platform/host_identity.h"
#include "settings/settings.h"
#include "trace/trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace dhcpsrv {
namespace {

// Offsets in the fixed header: ciaddr 12, chaddr 28 with 16 bytes of room, sname 44, file 108, and
// the cookie at 236.
constexpr std::size_t kClientAddressOffset = 12;
constexpr std::size_t kHardwareOffset = 28;
constexpr std::size_t kCookieOffset = 236;
constexpr std::size_t kHardwareCapacity = 16;
constexpr std::size_t kSnameOffset = 44;
constexpr std::size_t kFileOffset = 108;
constexpr std::size_t kVendorClassLimit = 50;

// Dotted quad to network byte order as the system's address parser reads it;
// an empty or malformed text becomes 0.0.0.0.
std::uint32_t ToWire(const std::string& text) {
    in_addr address{};
    if (text.empty() || ::inet_aton(text.c_str(), &address) == 0) {
        return 0;
    }
    return address.s_addr;
}

void Put32(std::uint8_t* at, std::uint32_t networkOrder) {
    std::memcpy(at, &networkOrder, 4);
}

// The four data bytes of an option as a network-order number; an option of
// any other length counts as absent.
std::optional<std::uint32_t> Option32(const std::uint8_t* request, std::uint8_t code) {
    // The walk takes the request buffer to be kRequestBuffer bytes long, whatever the datagram's
    // received length.
    const std::uint8_t* option = FindOption(request, kRequestBuffer, code);
    if (option == nullptr || option[1] != 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, option + 2, 4);
    return value;
}

// Reads the leading decimal digits, so "3600" and "3600s" both give 3600; no leading digit, or a
// value that passes kInfiniteLease, gives kInfiniteLease.
std::uint32_t ParseLeaseTime(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return kInfiniteLease;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > kInfiniteLease) {
            return kInfiniteLease;
        }
    }
    return static_cast<std::uint32_t>(value);
}

// Where a client's option keys come from, in order: its own section,
// [General_n], [General] (as ReadOptionKey), those that are not there left
// out once for all the keys of a reply.
class OptionSources {
  public:
    // Only sections that exist are kept, so Read never asks for a missing one; at most three are
    // ever added.
    OptionSources(const SettingsView& view, const std::string& clientKey, int bindIndex)
        : view_(view) {
        Add(clientKey);
        if (bindIndex >= 0) {
            // The bind index is written after the eight characters of "General_", e.g. 2 gives
            // "General_2"; the stored views point into this object's own general_ buffer and into
            // clientKey, so both must stay in place while Read is used.
            const auto end = std::to_chars(general_ + 8, general_ + sizeof general_, bindIndex).ptr;
            Add(std::string_view(general_, static_cast<std::size_t>(end - general_)));
        }
        Add(settings::kGeneral);
    }

    // The first non-empty value wins, so a key left empty in the client section falls through to
    // General_n and then to General.
    std::string Read(std::size_t buffer, std::string_view key) const {
        for (std::size_t i = 0; i < count_; ++i) {
            if (const std::string_view value = view_.ReadView(sections_[i], key, buffer);
                !value.empty()) {
                return std::string(value);
            }
        }
        return {};
    }

  private:
    void Add(std::string_view section) {
        if (view_.HasSection(section)) {
            sections_[count_++] = section;
        }
    }

    const SettingsView& view_;
    char general_[24] = "General_";
    std::string_view sections_[3];
    std::size_t count_ = 0;
};

// Keys run from stem_1 to stem_10 and stop at the first missing one: with DNS_1, DNS_2 and DNS_4
// set, only two servers are read.
std::vector<std::string> ReadList(const OptionSources& sources, const char* stem) {
    std::vector<std::string> list;
    for (int i = 1; i <= 10; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%s_%d", stem, i);
        std::string value = sources.Read(kAddressBuffer, key);
        if (value.empty()) {
            break;
        }
        list.push_back(std::move(value));
    }
    return list;
}

void ReadOptionSet(const SettingsView& view, ClientRecord& record, const std::string& clientKey,
                   int bindIndex) {
    const OptionSources sources(view, clientKey, bindIndex);
    const auto read = [&](const OptionKey& key) { return sources.Read(key.buffer, key.name); };
    record.subnetMask = read(kSubnetMask);
    record.domainName = read(kDomainName);
    record.hostName = read(kHostName);
    record.nextServer = read(kNextServer);
    record.bootFile = read(kBootFile);
    const std::string nodeType = read(kNodeType);
    // The first character is taken as a digit, so "2" gives 2; an empty value keeps the default 8.
    record.nodeType =
        nodeType.empty() ? std::uint8_t{8} : static_cast<std::uint8_t>(nodeType[0] - '0');
    record.routers = ReadList(sources, "ROUTER");
    record.dnsServers = ReadList(sources, "DNS");
    record.nameServers = ReadList(sources, "WINS");
    record.leaseTime = ParseLeaseTime(read(kLeaseTime));
    record.wpad = read(kWpad);
}

// Appends code, length and data; returns the new write position.
std::uint8_t* PutOption(std::uint8_t* at, std::uint8_t code, const void* data, std::size_t length) {
    at[0] = code;
    at[1] = static_cast<std::uint8_t>(length);
    std::memcpy(at + 2, data, length);
    return at + 2 + length;
}

std::uint8_t* PutText(std::uint8_t* at, std::uint8_t code, const std::string& text) {
    return PutOption(at, code, text.c_str(), text.size() + 1); // with its terminating zero
}

std::uint8_t* PutAddresses(std::uint8_t* at, std::uint8_t code,
                           const std::vector<std::string>& list) {
    // Room for ten four-byte addresses, the most ReadList returns.
    std::uint8_t data[40];
    for (std::size_t i = 0; i < list.size(); ++i) {
        Put32(data + 4 * i, ToWire(list[i]));
    }
    return PutOption(at, code, data, 4 * list.size());
}

// A client may shorten its lease but not lengthen it: with 86400 configured, a request for 3600
// gives 3600 and one for 100000 keeps 86400. The record itself is changed, so option 51 in the
// reply carries the granted time.
std::uint32_t GrantLease(ClientRecord& record, const ParsedRequest& request) {
    if (request.leaseTime && *request.leaseTime <= record.leaseTime) {
        record.leaseTime = *request.leaseTime;
    }
    return record.leaseTime;
}

bool IsBindAddress(const SettingsView& view, const std::string& address) {
    for (int i = 0; i < kMaxBinds; ++i) {
        // The texts are compared as written, so only an address spelled exactly like a bind
        // address matches.
        if (const std::string bind = ReadBindAddress(view, i); !bind.empty() && bind == address) {
            return true;
        }
    }
    return false;
}

} // namespace

const char* RequestFaultName(RequestFault fault) {
    switch (fault) {
    case RequestFault::kNone:
        return "none";
    case RequestFault::kNotRequest:
        return "not a request";
    case RequestFault::kNoMagicCookie:
        return "no magic cookie";
    case RequestFault::kHardwareLength:
        return "hardware address length";
    }
    return "unknown";
}

// With no length given, the cookie read and every option walk assume bytes holds kRequestBuffer
// bytes; the checks then run in the same order as the header describes for ParseRequest.
ParsedRequest ParseRequest(const std::uint8_t* bytes) {
    ParsedRequest parsed;
    parsed.bytes = bytes;
    if (bytes[0] != 1) {
        parsed.fault = RequestFault::kNotRequest;
        return parsed;
    }
    static constexpr std::uint8_t kCookie[] = {99, 130, 83, 99};
    if (std::memcmp(bytes + kCookieOffset, kCookie, sizeof kCookie) != 0) {
        parsed.fault = RequestFault::kNoMagicCookie;
        return parsed;
    }
    if (const std::uint8_t* option = FindOption(bytes, kRequestBuffer, 53);
        option != nullptr && option[1] >= 1) {
        parsed.type = option[2];
    }
    const std::size_t length = bytes[2];
    if (length == 0 || length > kHardwareCapacity) {
        parsed.fault = RequestFault::kHardwareLength;
        return parsed;
    }
    // hardwareAddress points into the request buffer and is valid only while that buffer is.
    parsed.hardwareAddress = bytes + kHardwareOffset;
    parsed.hardwareLength = length;
    std::memcpy(&parsed.clientAddress, bytes + kClientAddressOffset, 4);
    parsed.requestedAddress = Option32(bytes, 50);
    if (const auto lease = Option32(bytes, 51)) {
        parsed.leaseTime = ntohl(*lease);
    }
    parsed.serverId = Option32(bytes, 54);
    if (const std::uint8_t* option = FindOption(bytes, kRequestBuffer, 60); option != nullptr) {
        const std::size_t size = std::min<std::size_t>(option[1], kVendorClassLimit);
        std::string vendorClass(reinterpret_cast<const char*>(option + 2), size);
        parsed.vendorClass = vendorClass.c_str(); // text ends at a zero byte
    }
    return parsed;
}

std::string MessageTypeName(int type) {
    static const char* const names[] = {"DHCPDISCOVER", "DHCPOFFER", "DHCPREQUEST", "DHCPDECLINE",
                                        "DHCPACK",      "DHCPNAK",   "DHCPRELEASE"};
    if (type >= 1 && type <= 7) {
        return names[type - 1];
    }
    return std::to_string(type);
}

// Steps over pad bytes (0), stops at the end mark (255), and ends the search at any option whose
// length byte or data would lie past size; a returned pointer always has its length and data
// inside.
const std::uint8_t* FindOption(const std::uint8_t* request, std::size_t size, std::uint8_t code) {
    std::size_t pos = kOptionsOffset;
    while (pos < size) {
        const std::uint8_t c = request[pos];
        if (c == 255) {
            return nullptr;
        }
        if (c == 0) {
            ++pos;
            continue;
        }
        if (pos + 1 >= size || pos + 2 + request[pos + 1] > size) {
            return nullptr; // would run past the buffer
        }
        if (c == code) {
            return request + pos;
        }
        pos += 2 + request[pos + 1];
    }
    return nullptr;
}

int LookupClient(const SettingsView& view, const std::uint8_t* hardwareAddress, std::size_t length,
                 ClientRecord& record, int bindIndex, const EventSink& events) {
    // The key made from the hardware address names the client's settings section; an IPADDR there
    // is what makes the client configured.
    const std::string key = ClientKey(hardwareAddress, length);
    TRACE_IF_ENABLED(texts::kLookupClient, key.c_str());
    record.address = view.ReadString(key, "IPADDR", kAddressBuffer);
    if (record.address.empty()) {
        TRACE_IF_ENABLED(texts::kClientNotConfigured, key.c_str());
        return 0;
    }
    TRACE_IF_ENABLED(texts::kClientConfigured, key.c_str(), record.address.c_str());
    // A configured address that is one of the server's own bind addresses is not reported as held.
    if (!IsBindAddress(view, record.address)) {
        Raise(events, ServerEvent::AddressHeld, record.address);
    }
    ReadOptionSet(view, record, key, bindIndex);
    // Decide reads 1 and 0 as its configured flag.
    return 1;
}

// Returns 1 every time: an auto-configured address makes the client configured, with options from
// its own section if it has one, then General_n and General.
int LoadClientOptions(const SettingsView& view, const std::string& address, ClientRecord& record,
                      std::size_t length, const std::uint8_t* hardwareAddress, int bindIndex) {
    record.address = address;
    ReadOptionSet(view, record, ClientKey(hardwareAddress, length), bindIndex);
    return 1;
}

int BuildReply(const ClientRecord& record, const AdapterSocket& adapter, std::uint8_t* reply,
               const std::uint8_t* request, MessageType type) {
    // The header copy keeps the request's fields, and op becomes 2; option 54 names the adapter
    // the request came in on, by its address text.
    std::memcpy(reply, request, kOptionsOffset);
    reply[0] = 2;                  // op: reply
    std::memset(reply + 8, 0, 2);  // secs
    std::memset(reply + 12, 0, 4); // ciaddr
    Put32(reply + 16, ToWire(record.address));
    Put32(reply + 20, ToWire(record.nextServer));
    const std::string name = platform::ComputerName();
    std::memcpy(reply + kSnameOffset, name.c_str(), name.size() + 1);
    std::memcpy(reply + kFileOffset, record.bootFile.c_str(), record.bootFile.size() + 1);

    std::uint8_t* at = reply + kOptionsOffset;
    const auto typeByte = static_cast<std::uint8_t>(type);
    at = PutOption(at, 53, &typeByte, 1);
    std::uint8_t mask[4];
    Put32(mask, ToWire(record.subnetMask));
    at = PutOption(at, 1, mask, 4);
    if (!record.domainName.empty()) {
        at = PutText(at, 15, record.domainName);
    }
    if (!record.hostName.empty()) {
        at = PutText(at, 12, record.hostName);
    }
    if (!record.routers.empty()) {
        at = PutAddresses(at, 3, record.routers);
    }
    if (!record.nameServers.empty()) {
        at = PutAddresses(at, 44, record.nameServers);
    }
    at = PutOption(at, 46, &record.nodeType, 1);
    if (!record.dnsServers.empty()) {
        at = PutAddresses(at, 6, record.dnsServers);
    }
    std::uint8_t lease[4];
    Put32(lease, htonl(record.leaseTime));
    at = PutOption(at, 51, lease, 4);
    std::uint8_t server[4];
    Put32(server, ToWire(adapter.addressText));
    at = PutOption(at, 54, server, 4);
    if (!record.wpad.empty()) {
        at = PutText(at, 252, record.wpad);
    }
    *at++ = 255;
    return static_cast<int>(at - reply);
}

// Only op changes in the header; the options are 53 = NAK and the end mark, kNakLength bytes in
// all.
int BuildNak(const std::uint8_t* request, std::uint8_t* reply) {
    std::memcpy(reply, request, kOptionsOffset);
    reply[0] = 2;
    const std::uint8_t options[] = {53, 1, static_cast<std::uint8_t>(MessageType::kNak), 255};
    std::memcpy(reply + kOptionsOffset, options, sizeof options);
    return kNakLength;
}

// The sender only records the length, so the reply stays in reply for the caller to send; the
// return is 0 when there is nothing to send, including an acknowledgement withheld because the
// lease book could not be written.
int ProcessRequest(const DhcpServer& server, int adapter, const std::uint8_t* request,
                   std::uint8_t* reply, std::uint32_t serverAddress) {
    BatchRequest one;
    one.adapter = adapter;
    one.serverAddress = serverAddress;
    one.request = request;
    one.reply = reply;
    int sent = 0;
    AnswerBatch(server, std::span(&one, 1), [&](const BatchRequest& item) { sent = item.length; });
    return sent;
}

// Offers and NAKs go out at once when sendAtOnce is given; acknowledgements stay in their items
// for CommitAcknowledgements.
std::vector<LeaseBookEdit> DecideBatch(SettingsView& view, const DhcpServer& server,
                                       std::span<BatchRequest> batch,
                                       const ReplySender* sendAtOnce) {
    std::vector<LeaseBookEdit> all;
    std::uint32_t now = 0;
    std::string stamp;
    for (BatchRequest& item : batch) {
        const AdapterSocket& adapter = *server.adapters[static_cast<std::size_t>(item.adapter)];
        TRACE_IF_ENABLED(texts::kAdapterRecognizedRequest, item.adapter,
                         adapter.addressText.c_str());
        Decision decision =
            Decide(view, server, item.adapter, item.request, item.reply, item.serverAddress);
        item.length = decision.length;
        item.acknowledges = decision.acknowledges;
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
        // The clock is read once, at the first item with edits, and that time and text stamp every
        // later edit of the batch.
        if (stamp.empty()) {
            now = NowSeconds();
            stamp = LocalTimeText();
        }
        // The edits are applied to the view at once, so the next item is decided on it; the same
        // edits are also kept for the commit after the batch.
        ApplyLeaseBookEdits(view, decision.edits, now, stamp);
        std::move(decision.edits.begin(), decision.edits.end(), std::back_inserter(all));
    }
    return all;
}

void SendReplies(std::span<const BatchRequest> batch, bool acknowledgements,
                 const ReplySender& send) {
    // Two passes: all trace lines are queued and flushed first, then every reply goes out, so the
    // trace is written before any datagram is sent; with nothing to send, no flush happens.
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
    trace::FlushPending();
    for (const BatchRequest& item : batch) {
        if (item.length > 0 && item.acknowledges == acknowledgements) {
            send(item);
        }
    }
}

void CommitAcknowledgements(const std::vector<LeaseBookEdit>& edits,
                            std::span<BatchRequest> acknowledgements, const ReplySender& send) {
    // If the lease book cannot be written, each acknowledgement becomes no reply, so no client
    // holds a lease the book lacks; offers and NAKs already went out and are untouched.
    if (!ApplyLeaseBookEdits(edits)) {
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
        // The view lives only in this block, so it is gone before CommitAcknowledgements writes
        // the lease book.
        SettingsView view = SettingsView::Current();
        edits = DecideBatch(view, server, batch, &send);
    }
    CommitAcknowledgements(edits, batch, send);
}

// Returns the reply length (0 for none), whether the reply acknowledges, and the lease-book edits
// it calls for; it does not write the settings itself.
Decision Decide(const SettingsView& view, const DhcpServer& server, int adapter,
                const std::uint8_t* request, std::uint8_t* reply, std::uint32_t serverAddress) {
    Decision decision;
    const ParsedRequest parsed = ParseRequest(request);
    // These two faults leave the type unread, so they are traced without naming it.
    if (parsed.fault == RequestFault::kNotRequest || parsed.fault == RequestFault::kNoMagicCookie) {
        TRACE_IF_ENABLED(texts::kInvalidRequest, RequestFaultName(parsed.fault));
        return decision;
    }
    TRACE_IF_ENABLED(texts::kDhcpMessage, MessageTypeName(parsed.type).c_str());
    // A client is known by its hardware address; without one that fits the
    // chaddr field there is no client to answer.
    if (parsed.fault != RequestFault::kNone) {
        TRACE_IF_ENABLED(texts::kInvalidRequest, RequestFaultName(parsed.fault));
        return decision;
    }
    // Any byte is a value of the type; those without a name (and 0, no option 53) are ignored.
    const auto message = static_cast<MessageType>(parsed.type);
    const std::size_t length = parsed.hardwareLength;
    const std::uint8_t* chaddr = parsed.hardwareAddress;

    // bindIndexes and adapters are both indexed by the adapter number, which must be in range for
    // both.
    const int bindIndex = server.bindIndexes[static_cast<std::size_t>(adapter)];
    ClientRecord record;
    int configured = LookupClient(view, chaddr, length, record, bindIndex, server.events);

    bool autoConfigured = false;
    // Only a discover or a request can bring an unknown client into a pool; a release or decline
    // from one is never auto-configured.
    if (!configured && (message == MessageType::kDiscover || message == MessageType::kRequest)) {
        // An empty server vendor class lets every client through; otherwise option 60, after its
        // cut at 50 bytes and at a zero byte, must equal it exactly.
        bool gatePassed = server.vendorClass.empty();
        if (!gatePassed) {
            if (!parsed.vendorClass) {
                TRACE_IF_ENABLED(texts::kNoVendorClassFound);
            } else if (*parsed.vendorClass == server.vendorClass) {
                gatePassed = true;
            } else {
                TRACE_IF_ENABLED(texts::kVendorClassMismatch, parsed.vendorClass->c_str());
            }
        }
        if (gatePassed) {
            autoConfigured = true;
            TRACE_IF_ENABLED(texts::kPerformAutoConfiguration);
            std::string address;
            // When no address is found, configured stays 0, so a discover is ignored and a request
            // falls to the IgnoreUnknownClients handling.
            if (AutoConfigure(view, address, server, bindIndex, decision.edits)) {
                configured = LoadClientOptions(view, address, record, length, chaddr, bindIndex);
            }
        }
    }

    const AdapterSocket& socket = *server.adapters[static_cast<std::size_t>(adapter)];
    switch (message) {
    case MessageType::kDiscover: {
        if (!configured) {
            TRACE_IF_ENABLED(texts::kIgnoreUnconfiguredClient);
            return decision;
        }
        const std::uint32_t lease = GrantLease(record, parsed);
        TRACE_IF_ENABLED(texts::kOfferConfigured, static_cast<unsigned long>(lease));
        decision.length = BuildReply(record, socket, reply, request, MessageType::kOffer);
        return decision;
    }
    case MessageType::kRequest: {
        if (!configured) {
            // With IgnoreUnknownClients set, the client gets no reply; otherwise it gets a NAK.
            if (view.ReadInt(kSettings, "IgnoreUnknownClients", 0) != 0) {
                TRACE_IF_ENABLED(texts::kIgnoreUnconfiguredClient);
                return decision;
            }
            TRACE_IF_ENABLED(texts::kRejectUnconfiguredClient);
            decision.length = BuildNak(request, reply);
            return decision;
        }
        // serverAddress is in host order and option 54 in network order, hence the htonl; a
        // request naming another server is NAKed.
        if (parsed.serverId && *parsed.serverId != htonl(serverAddress)) {
            TRACE_IF_ENABLED(texts::kOtherServerWanted);
            TRACE_IF_ENABLED(texts::kRejectUnconfiguredClient);
            decision.length = BuildNak(request, reply);
            return decision;
        }
        // The requested address is compared in network order with the client's configured one;
        // without option 50 there is no check.
        if (parsed.requestedAddress && *parsed.requestedAddress != ToWire(record.address)) {
            TRACE_IF_ENABLED(texts::kRejectOtherAddress);
            decision.length = BuildNak(request, reply);
            return decision;
        }
        const std::uint32_t lease = GrantLease(record, parsed);
        TRACE_IF_ENABLED(texts::kAckConfigured, static_cast<unsigned long>(lease));
        decision.length = BuildReply(record, socket, reply, request, MessageType::kAck);
        // Marks the reply as an acknowledgement, so DecideBatch holds it until the lease book is
        // written.
        decision.acknowledges = true;
        LeaseBookEdit edit;
        edit.kind = LeaseBookEdit::Kind::kAcknowledge;
        edit.clientKey = ClientKey(chaddr, length);
        // autoConfigAddress is set only when this decision took the address from a pool.
        if (autoConfigured) {
            edit.autoConfigAddress = record.address;
        }
        edit.leaseTime = lease;
        decision.edits.push_back(std::move(edit));
        return decision;
    }
    case MessageType::kRelease: {
        const std::string key = ClientKey(chaddr, length);
        // Only a configured client whose section has an AutoConfig value can give its address
        // back; configured here comes from LookupClient alone, since releases are never
        // auto-configured.
        if (configured && !view.ReadString(key, "AutoConfig", 2).empty()) {
            // Only the holder of the address gives it back: a release naming
            // another address (or none) leaves the lease book alone.
            if (parsed.clientAddress == 0 || parsed.clientAddress != ToWire(record.address)) {
                TRACE_IF_ENABLED(texts::kReleaseAddressMismatch, key.c_str(),
                                 record.address.c_str());
                return decision;
            }
            TRACE_IF_ENABLED(texts::kDeleteAutoConfigClient, key.c_str());
            LeaseBookEdit edit;
            edit.kind = LeaseBookEdit::Kind::kDeleteClient;
            edit.clientKey = key;
            decision.edits.push_back(std::move(edit));
        }
        return decision;
    }
    // Every other type, decline included, gets length 0 and no edits.
    default:
        return decision;
    }
}

} // namespace dhcpsrv
