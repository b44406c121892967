/*
 * Decides each DHCP request on a settings view without writing anything: Decide accepts the
 * datagram and dispatches on its message type, and the lease-book changes, events and reply length
 * come back together in one Decision. DISCOVER and REQUEST share FindOrConfigureClient, which uses
 * the client's own section when it has one. Otherwise, past the vendor gate, it asks AutoConfigure
 * for a pool address and reads the options for it. Every option set is read through OptionSources,
 * which checks once which of the client section, [General_n] and [General] exist and then resolves
 * each key in that order.
 */
#include "dhcpsrv/decision.h"

#include "dhcpsrv/pools.h"
#include "dhcpsrv/texts.h"
#include "settings/settings.h"
#include "trace/trace.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdio>

namespace dhcpsrv {
namespace {

// An empty value or one not starting with a digit means an infinite lease. Otherwise the leading
// digits count and parsing stops at the first other character, so "3600s" gives 3600. The bound
// check after each digit keeps the 64-bit sum from overflowing, and "99999999999" gives
// kInfiniteLease.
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
    // The order of the Add calls is the lookup order. sections_ holds views into clientKey and
    // into general_, so the object must not outlive clientKey and must not be copied or moved.
    OptionSources(const SettingsView& view, const std::string& clientKey, int bindIndex)
        : view_(view) {
        Add(clientKey);
        if (bindIndex >= 0) {
            // to_chars writes the number after the 8 characters of "General_", so bind index 3
            // gives "General_3". No terminator is written; the view carries the length, and 24
            // bytes leave room for any int.
            const auto end = std::to_chars(general_ + 8, general_ + sizeof general_, bindIndex).ptr;
            Add(std::string_view(general_, static_cast<std::size_t>(end - general_)));
        }
        Add(settings::kGeneral);
    }

    // The first non-empty value wins, so an empty value in the client section falls through to the
    // general sections, as ReadOptionKey does.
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
    // At most three calls are made, which fits sections_. A missing section is dropped here so
    // that Read never asks for it once per key.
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

// Reads STEM_1 up to STEM_10 and stops at the first empty one: with ROUTER_1 and ROUTER_3 set,
// only ROUTER_1 is listed. Each key is resolved on its own, so entries may come from different
// sections.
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
    // An empty NODETYPE gives 8; otherwise the first character's digit value is used, so "2" gives
    // 2.
    record.nodeType =
        nodeType.empty() ? std::uint8_t{8} : static_cast<std::uint8_t>(nodeType[0] - '0');
    record.routers = ReadList(sources, "ROUTER");
    record.dnsServers = ReadList(sources, "DNS");
    record.nameServers = ReadList(sources, "WINS");
    // A missing LEASETIME reads as "" and so becomes an infinite lease.
    record.leaseTime = ParseLeaseTime(read(kLeaseTime));
    record.wpad = read(kWpad);
}

// The client may shorten the lease but not lengthen it. With 86400 configured, a request for 3600
// grants 3600, and a request for 100000 grants 86400. The record is changed so that the reply
// built afterwards carries the granted value.
std::uint32_t GrantLease(ClientRecord& record, const Packet& request) {
    if (request.leaseTime && *request.leaseTime <= record.leaseTime) {
        record.leaseTime = *request.leaseTime;
    }
    return record.leaseTime;
}

// Checks the address against every IPBIND_0 to IPBIND_9 value the view holds.
bool IsBindAddress(const SettingsView& view, const std::string& address) {
    for (int i = 0; i < kMaxBinds; ++i) {
        if (const std::string bind = ReadBindAddress(view, i); !bind.empty() && bind == address) {
            return true;
        }
    }
    return false;
}

// Whether a client the settings do not know may be given an address: only
// one that names the configured vendor class, when one is configured.
bool PassesVendorGate(const DhcpServer& server, const Packet& request) {
    if (server.vendorClass.empty()) {
        return true;
    }
    if (!request.vendorClass) {
        TRACE_IF_ENABLED(texts::kNoVendorClassFound);
        return false;
    }
    // The match is an exact string comparison.
    if (*request.vendorClass == server.vendorClass) {
        return true;
    }
    TRACE_IF_ENABLED(texts::kVendorClassMismatch, request.vendorClass->c_str());
    return false;
}

// The client a DISCOVER or REQUEST is answered for: its own section, or for
// a new client past the vendor gate, an address from the pools.
struct Client {
    std::optional<ClientRecord> record;
    bool autoConfigured = false; // the settings did not know it
};

// A client with its own section is returned without the vendor gate, which applies only to unknown
// clients. When AutoConfigure finds no address, record stays empty while autoConfigured is true.
// AutoConfigure may append lease-book edits to decision.edits.
Client FindOrConfigureClient(const DecisionContext& context, const Packet& request,
                             Decision& decision) {
    Client client;
    client.record =
        LookupClient(context.view, request.hardwareAddress, context.bindIndex, decision.events);
    if (client.record || !PassesVendorGate(context.server, request)) {
        return client;
    }
    client.autoConfigured = true;
    TRACE_IF_ENABLED(texts::kPerformAutoConfiguration);
    if (const std::optional<std::string> address =
            AutoConfigure(context.view, context.server, context.bindIndex,
                          LeaseBookSeconds(context.now), decision.edits)) {
        decision.events.push_back({ServerEvent::AddressHeld, *address});
        client.record =
            LoadClientOptions(context.view, *address, request.hardwareAddress, context.bindIndex);
    }
    return client;
}

} // namespace

Packet Accept(std::span<const std::uint8_t> datagram) {
    const Packet packet = ParseRequest(datagram);
    // These three faults mean there is no message type to trace, so the packet is dropped with
    // only the fault named. Any other fault is traced after the type line.
    if (packet.fault == RequestFault::kNotRequest || packet.fault == RequestFault::kTooShort ||
        packet.fault == RequestFault::kNoMagicCookie) {
        TRACE_IF_ENABLED(texts::kInvalidRequest, RequestFaultName(packet.fault));
        return packet;
    }
    TRACE_IF_ENABLED(texts::kDhcpMessage, MessageTypeName(packet.type).c_str());
    // A client is known by its hardware address; without one that fits the
    // chaddr field there is no client to answer.
    if (packet.fault != RequestFault::kNone) {
        TRACE_IF_ENABLED(texts::kInvalidRequest, RequestFaultName(packet.fault));
    }
    return packet;
}

std::optional<ClientRecord> LookupClient(const SettingsView& view,
                                         std::span<const std::uint8_t> hardwareAddress,
                                         int bindIndex, std::vector<RaisedEvent>& events) {
    const std::string key = ClientKey(hardwareAddress.data(), hardwareAddress.size());
    TRACE_IF_ENABLED(texts::kLookupClient, key.c_str());
    ClientRecord record;
    record.address = view.ReadString(key, "IPADDR", kAddressBuffer);
    // An empty IPADDR marks a client the settings do not know, even when its section exists.
    if (record.address.empty()) {
        TRACE_IF_ENABLED(texts::kClientNotConfigured, key.c_str());
        return std::nullopt;
    }
    TRACE_IF_ENABLED(texts::kClientConfigured, key.c_str(), record.address.c_str());
    // AddressHeld is raised only for an address that is not one of the server's bind addresses.
    if (!IsBindAddress(view, record.address)) {
        events.push_back({ServerEvent::AddressHeld, record.address});
    }
    ReadOptionSet(view, record, key, bindIndex);
    return record;
}

ClientRecord LoadClientOptions(const SettingsView& view, const std::string& address,
                               std::span<const std::uint8_t> hardwareAddress, int bindIndex) {
    ClientRecord record;
    record.address = address;
    ReadOptionSet(view, record, ClientKey(hardwareAddress.data(), hardwareAddress.size()),
                  bindIndex);
    return record;
}

Decision DecideDiscover(const DecisionContext& context, const Packet& request,
                        std::uint8_t* reply) {
    Decision decision;
    Client client = FindOrConfigureClient(context, request, decision);
    // An unknown client that is refused by the gate or the pools gets no offer; length stays 0.
    if (!client.record) {
        TRACE_IF_ENABLED(texts::kIgnoreUnconfiguredClient);
        return decision;
    }
    const std::uint32_t lease = GrantLease(*client.record, request);
    TRACE_IF_ENABLED(texts::kOfferConfigured, static_cast<unsigned long>(lease));
    decision.length =
        BuildReply(*client.record, context.serverIdentity, reply, request, MessageType::kOffer);
    return decision;
}

Decision DecideRequest(const DecisionContext& context, const Packet& request, std::uint8_t* reply) {
    Decision decision;
    Client client = FindOrConfigureClient(context, request, decision);
    if (!client.record) {
        // IgnoreUnknownClients defaults to 0, so by default an unknown client's REQUEST is refused
        // with a NAK instead of ignored.
        if (context.view.ReadInt(kSettings, "IgnoreUnknownClients", 0) != 0) {
            TRACE_IF_ENABLED(texts::kIgnoreUnconfiguredClient);
            return decision;
        }
        TRACE_IF_ENABLED(texts::kRejectUnconfiguredClient);
        decision.length = BuildNak(request, reply);
        return decision;
    }
    ClientRecord& record = *client.record;
    // request.serverId is compared in network order, so the host-order address is converted first.
    // A REQUEST meant for another server gets a NAK.
    if (request.serverId && *request.serverId != htonl(context.serverAddress)) {
        TRACE_IF_ENABLED(texts::kOtherServerWanted);
        TRACE_IF_ENABLED(texts::kRejectUnconfiguredClient);
        decision.length = BuildNak(request, reply);
        return decision;
    }
    // A client asking for an address other than the one it is configured or auto-configured with
    // gets a NAK.
    if (request.requestedAddress && *request.requestedAddress != ToWire(record.address)) {
        TRACE_IF_ENABLED(texts::kRejectOtherAddress);
        decision.length = BuildNak(request, reply);
        return decision;
    }
    const std::uint32_t lease = GrantLease(record, request);
    TRACE_IF_ENABLED(texts::kAckConfigured, static_cast<unsigned long>(lease));
    decision.length = BuildReply(record, context.serverIdentity, reply, request, MessageType::kAck);
    // This tells the sender to hold the ACK until the lease book holds the edit below.
    decision.acknowledges = true;
    LeaseBookEdit edit;
    edit.kind = LeaseBookEdit::Kind::kAcknowledge;
    edit.clientKey = ClientKey(request.hardwareAddress.data(), request.hardwareAddress.size());
    // Only an auto-configured client gets its section written; a known client's edit only sets
    // LeaseEnd.
    if (client.autoConfigured) {
        edit.autoConfigAddress = record.address;
    }
    edit.leaseTime = lease;
    decision.edits.push_back(std::move(edit));
    return decision;
}

Decision DecideRelease(const DecisionContext& context, const Packet& request) {
    Decision decision;
    const std::optional<ClientRecord> record =
        LookupClient(context.view, request.hardwareAddress, context.bindIndex, decision.events);
    const std::string key =
        ClientKey(request.hardwareAddress.data(), request.hardwareAddress.size());
    // Only a client whose section has a non-empty AutoConfig value is released, so a
    // hand-configured client's section is never deleted. The value is read with a 2-byte buffer,
    // which is one character.
    if (!record || context.view.ReadString(key, "AutoConfig", 2).empty()) {
        return decision;
    }
    // Only the holder of the address gives it back: a release naming another
    // address (or none) leaves the lease book alone.
    if (request.clientAddress == 0 || request.clientAddress != ToWire(record->address)) {
        TRACE_IF_ENABLED(texts::kReleaseAddressMismatch, key.c_str(), record->address.c_str());
        return decision;
    }
    TRACE_IF_ENABLED(texts::kDeleteAutoConfigClient, key.c_str());
    LeaseBookEdit edit;
    edit.kind = LeaseBookEdit::Kind::kDeleteClient;
    edit.clientKey = key;
    decision.edits.push_back(std::move(edit));
    return decision;
}

Decision DecideOther(const DecisionContext& context, const Packet& request) {
    Decision decision;
    // The lookup is done only for its trace lines and any AddressHeld event; no reply and no edits
    // follow.
    LookupClient(context.view, request.hardwareAddress, context.bindIndex, decision.events);
    return decision;
}

Decision Decide(const DecisionContext& context, std::span<const std::uint8_t> datagram,
                std::uint8_t* reply) {
    const Packet request = Accept(datagram);
    // A faulty packet yields an empty Decision: length 0, no edits and no events.
    if (request.fault != RequestFault::kNone) {
        return {};
    }
    // Any byte is a value of the type; those without a name (and 0, no option 53) are ignored.
    switch (static_cast<MessageType>(request.type)) {
    case MessageType::kDiscover:
        return DecideDiscover(context, request, reply);
    case MessageType::kRequest:
        return DecideRequest(context, request, reply);
    case MessageType::kRelease:
        return DecideRelease(context, request);
    default:
        return DecideOther(context, request);
    }
}

} // namespace dhcpsrv
