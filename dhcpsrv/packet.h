// One DHCP datagram as the server reads it and one reply as it builds it:
// the fixed header, the option walk, and the parse that validates once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// "DHCPDISCOVER" ... "DHCPRELEASE" for the type byte received (0 without
// option 53), otherwise the number in decimal.
std::string MessageTypeName(int type);

// The option with this code in a datagram of size bytes (from byte 240),
// pointing at its code byte; nullptr when the walk meets the end mark, or an
// option that would run past the data, first.
const std::uint8_t* FindOption(const std::uint8_t* datagram, std::size_t size, std::uint8_t code);

// Why a datagram is no request the server can answer.
enum class RequestFault : std::uint8_t {
    kNone,
    kNotRequest,     // op is not 1, or the datagram is empty
    kTooShort,       // it ends before the options begin
    kNoMagicCookie,  // bytes 236..239 are not 99.130.83.99
    kHardwareLength, // hlen 0 or above 16
};

// "not a request" ... for the trace.
const char* RequestFaultName(RequestFault fault);

// One datagram read once: the header fields and the options the server uses,
// each taken only when its length is right and it lies inside the data
// (otherwise absent).
struct Packet {
    RequestFault fault = RequestFault::kNone; // the rest is usable only without a fault
    std::span<const std::uint8_t> bytes;      // the datagram as received
    int type = 0;                             // option 53's byte; 0 without a usable option 53
    std::span<const std::uint8_t> hardwareAddress;
    std::uint32_t clientAddress = 0;               // ciaddr, network order
    std::optional<std::uint32_t> requestedAddress; // option 50, network order
    std::optional<std::uint32_t> leaseTime;        // option 51, host order
    std::optional<std::uint32_t> serverId;         // option 54, network order
    std::optional<std::string> vendorClass;        // option 60 up to a zero byte, at most 50 bytes
};

// Reads a datagram of the length received. A request of a type the server
// ignores still parses. The type is read before the hardware length is
// checked, so a caller can name it.
Packet ParseRequest(std::span<const std::uint8_t> datagram);

// What a reply tells a client.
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

// Builds an offer or acknowledgement into reply (zeros, room for the whole
// reply) from a parsed request; serverIdentity is the dotted quad of option 54.
// Returns its length.
int BuildReply(const ClientRecord& record, const std::string& serverIdentity, std::uint8_t* reply,
               const Packet& request, MessageType type);
int BuildNak(const Packet& request, std::uint8_t* reply);

// Dotted quad to network byte order as the system's address parser reads it;
// an empty or malformed text becomes 0.0.0.0.
std::uint32_t ToWire(const std::string& text);

} // namespace dhcpsrv
