// One DHCP request in, one reply (or none) out: client lookup, the
// vendor-class gate, offers, acknowledgements, refusals and the lease book.
#pragma once

#include "dhcpsrv/server.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dhcpsrv {

inline constexpr std::size_t kOptionsOffset = 240;
inline constexpr int kNakLength = 244;

enum class MessageType : std::uint8_t {
    kDiscover = 1,
    kOffer = 2,
    kRequest = 3,
    kDecline = 4,
    kAck = 5,
    kNak = 6,
    kRelease = 7,
};

struct ClientRecord {
    std::string address;
    std::string subnetMask;
    std::string domainName;
    std::string hostName;
    std::string nextServer;
    std::string bootFile;
    std::vector<std::string> routers;     // at most 10
    std::vector<std::string> dnsServers;  // at most 10
    std::vector<std::string> nameServers; // WINS, at most 10
    std::uint8_t nodeType = 8;
    std::uint32_t leaseTime = 0xFFFFFFFFu;
    std::string wpad;
};

// "DHCPDISCOVER" ... "DHCPRELEASE" for the type byte received (0 without
// option 53), otherwise the number in decimal.
std::string MessageTypeName(int type);

// The option with this code in a request buffer of size bytes (from byte 240),
// pointing at its code byte; nullptr when the walk meets the end mark, or an
// option that would run past the buffer, first.
const std::uint8_t* FindOption(const std::uint8_t* request, std::size_t size, std::uint8_t code);

// 1 and the record filled when the client's section holds an IPADDR.
// A client with an address that is not one the server serves raises AddressHeld.
int LookupClient(const std::uint8_t* hardwareAddress, std::size_t length, ClientRecord& record,
                 int bindIndex, const EventSink& events);
// Fills the record for an address auto-configuration chose. Returns 1.
int LoadClientOptions(const std::string& address, ClientRecord& record, std::size_t length,
                      const std::uint8_t* hardwareAddress, int bindIndex);

int BuildReply(const ClientRecord& record, const AdapterSocket& adapter, std::uint8_t* reply,
               const std::uint8_t* request, MessageType type);
int BuildNak(const std::uint8_t* request, std::uint8_t* reply);

// Decides about one request received by adapter i of the server. request holds
// kRequestBuffer bytes (255 after the received data), reply kReplyBuffer zeros.
// serverAddress is the adapter's address in host order. Returns the reply
// length, or 0 for no reply.
int ProcessRequest(const DhcpServer& server, int adapter, const std::uint8_t* request,
                   std::uint8_t* reply, std::uint32_t serverAddress);

} // namespace dhcpsrv
