// What the server does with one request, decided on a settings view without
// writing anything: the reply, the lease-book edits and the events, as data.
// One decision per message type; the accept step before them drops what is
// no request to answer.
#pragma once

#include "dhcpsrv/config_file.h"
#include "dhcpsrv/packet.h"
#include "dhcpsrv/server.h"
#include "dhcpsrv/server_events.h"
#include "dhcpsrv/settings_view.h"
#include "platform/clock.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dhcpsrv {

// Everything a decision reads besides the request.
struct DecisionContext {
    const SettingsView& view;
    const DhcpServer& server;          // its vendor gate and the addresses it serves
    const std::string& serverIdentity; // the answering adapter's dotted quad (option 54)
    std::uint32_t serverAddress = 0;   // the same, host order
    int bindIndex = -1;                // the IPBIND_n the adapter is served under
    platform::Clock::WallTime now;
};

// What one request comes to: the reply (its length, 0 for none), the
// lease-book edits to apply once it is built and the events to raise.
struct Decision {
    int length = 0;
    bool acknowledges = false; // an ACK: it goes out only once the edits are written
    std::vector<LeaseBookEdit> edits;
    std::vector<RaisedEvent> events;
};

// Parses a datagram and traces what the server makes of it: why it is
// dropped, or its message type. Only a packet without fault is decided on.
Packet Accept(std::span<const std::uint8_t> datagram);

// The record when the client's section holds an IPADDR. A client with an
// address that is not one the server serves adds AddressHeld to events.
std::optional<ClientRecord> LookupClient(const SettingsView& view,
                                         std::span<const std::uint8_t> hardwareAddress,
                                         int bindIndex, std::vector<RaisedEvent>& events);
// The record for an address auto-configuration chose.
ClientRecord LoadClientOptions(const SettingsView& view, const std::string& address,
                               std::span<const std::uint8_t> hardwareAddress, int bindIndex);

// The decisions per message type on an accepted packet; reply is a zeroed
// buffer of kReplyBuffer bytes.
Decision DecideDiscover(const DecisionContext& context, const Packet& request, std::uint8_t* reply);
Decision DecideRequest(const DecisionContext& context, const Packet& request, std::uint8_t* reply);
Decision DecideRelease(const DecisionContext& context, const Packet& request);
// Any other type: the client is looked up, nothing is answered.
Decision DecideOther(const DecisionContext& context, const Packet& request);

// Accepts a datagram and decides it by its type. An invalid datagram gets no
// reply and one trace line.
Decision Decide(const DecisionContext& context, std::span<const std::uint8_t> datagram,
                std::uint8_t* reply);

} // namespace dhcpsrv
