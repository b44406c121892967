/*
 * Reads a received DHCP datagram into a Packet and writes offer, acknowledgement and NAK replies
 * into a caller's buffer. ParseRequest checks op, size, magic cookie and hardware length in that
 * order and stops at the first fault. It then pulls the options it needs through FindOption's
 * bounded walk. BuildReply and BuildNak both start from CopyHeader, so a reply keeps the request's
 * header bytes except the fields they overwrite. They then append options through PutOption and
 * its helpers, each of which returns the next write position. ToWire turns a ClientRecord's dotted
 * quads into the network-order words the header and options hold.
 */
#include "dhcpsrv/packet.h"

#include "platform/host_identity.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace dhcpsrv {
namespace {

// Byte offsets in the fixed DHCP header: ciaddr at 12, chaddr at 28 with 16 bytes of room, sname
// at 44, file at 108, and the magic cookie at 236 just before kOptionsOffset (240).
constexpr std::size_t kClientAddressOffset = 12;
constexpr std::size_t kHardwareOffset = 28;
constexpr std::size_t kCookieOffset = 236;
constexpr std::size_t kHardwareCapacity = 16;
constexpr std::size_t kSnameOffset = 44;
constexpr std::size_t kFileOffset = 108;
// Most bytes of option 60 kept as vendor class, counted before the cut at a zero byte.
constexpr std::size_t kVendorClassLimit = 50;

// Copies the four bytes as they lie in memory, so a value already in network order lands on the
// wire big-endian; no byte swap happens here.
void Put32(std::uint8_t* at, std::uint32_t networkOrder) {
    std::memcpy(at, &networkOrder, 4);
}

// The four data bytes of an option as a network-order number; an option of
// any other length counts as absent.
std::optional<std::uint32_t> Option32(std::span<const std::uint8_t> datagram, std::uint8_t code) {
    // option points at the code byte, so option[1] is the length and the data starts at option +
    // 2; FindOption has already checked that all of it lies inside the datagram.
    const std::uint8_t* option = FindOption(datagram.data(), datagram.size(), code);
    if (option == nullptr || option[1] != 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, option + 2, 4);
    return value;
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
    // Room for ten four-byte addresses, the most a ClientRecord list is meant to hold.
    std::uint8_t data[40];
    for (std::size_t i = 0; i < list.size(); ++i) {
        Put32(data + 4 * i, ToWire(list[i]));
    }
    // Example: two routers give option 3 with length 8.
    return PutOption(at, code, data, 4 * list.size());
}

// The reply starts as the request's header, turned into a reply (op 2).
void CopyHeader(const Packet& request, std::uint8_t* reply) {
    // Copies all 240 header bytes, cookie included, so xid, flags, giaddr and chaddr go back as
    // the client sent them; request.bytes must be that long, which holds for a Packet whose fault
    // is kNone.
    std::memcpy(reply, request.bytes.data(), kOptionsOffset);
    reply[0] = 2;
}

} // namespace

std::uint32_t ToWire(const std::string& text) {
    in_addr address{};
    if (text.empty() || ::inet_aton(text.c_str(), &address) == 0) {
        return 0;
    }
    return address.s_addr;
}

const char* RequestFaultName(RequestFault fault) {
    switch (fault) {
    case RequestFault::kNone:
        return "none";
    case RequestFault::kNotRequest:
        return "not a request";
    case RequestFault::kTooShort: // it has no cookie either, and the trace has always said so
    case RequestFault::kNoMagicCookie:
        return "no magic cookie";
    case RequestFault::kHardwareLength:
        return "hardware address length";
    }
    return "unknown";
}

Packet ParseRequest(std::span<const std::uint8_t> datagram) {
    Packet parsed;
    parsed.bytes = datagram;
    // op must be 1; the empty test comes first so datagram[0] is never read on an empty span.
    if (datagram.empty() || datagram[0] != 1) {
        parsed.fault = RequestFault::kNotRequest;
        return parsed;
    }
    // Below 240 bytes, both the cookie read at 236 and the option walk would go past the datagram,
    // so the size is checked before either.
    if (datagram.size() < kOptionsOffset) {
        parsed.fault = RequestFault::kTooShort;
        return parsed;
    }
    static constexpr std::uint8_t kCookie[] = {99, 130, 83, 99};
    if (std::memcmp(datagram.data() + kCookieOffset, kCookie, sizeof kCookie) != 0) {
        parsed.fault = RequestFault::kNoMagicCookie;
        return parsed;
    }
    // A zero-length option 53 leaves type at 0, the same as no option 53.
    if (const std::uint8_t* option = FindOption(datagram.data(), datagram.size(), 53);
        option != nullptr && option[1] >= 1) {
        parsed.type = option[2];
    }
    // hlen is byte 2; with at most 16 bytes, the span from 28 stays inside chaddr and inside the
    // 240 bytes already checked.
    const std::size_t length = datagram[2];
    if (length == 0 || length > kHardwareCapacity) {
        parsed.fault = RequestFault::kHardwareLength;
        return parsed;
    }
    parsed.hardwareAddress = datagram.subspan(kHardwareOffset, length);
    std::memcpy(&parsed.clientAddress, datagram.data() + kClientAddressOffset, 4);
    // Options 50 and 54 stay in network order so they compare directly with ToWire values; only
    // the lease time is turned into host order, e.g. bytes 00 00 0E 10 give 3600.
    parsed.requestedAddress = Option32(datagram, 50);
    if (const auto lease = Option32(datagram, 51)) {
        parsed.leaseTime = ntohl(*lease);
    }
    parsed.serverId = Option32(datagram, 54);
    if (const std::uint8_t* option = FindOption(datagram.data(), datagram.size(), 60);
        option != nullptr) {
        // Example: a vendor class of 60 bytes keeps its first 50.
        const std::size_t size = std::min<std::size_t>(option[1], kVendorClassLimit);
        const std::string vendorClass(reinterpret_cast<const char*>(option + 2), size);
        parsed.vendorClass = vendorClass.c_str(); // text ends at a zero byte
    }
    return parsed;
}

std::string MessageTypeName(int type) {
    static const char* const names[] = {"DHCPDISCOVER", "DHCPOFFER", "DHCPREQUEST", "DHCPDECLINE",
                                        "DHCPACK",      "DHCPNAK",   "DHCPRELEASE"};
    // Types 1 to 7 index the table one below their value; any other, 0 included, prints as its
    // number, e.g. 9 gives "9".
    if (type >= 1 && type <= 7) {
        return names[type - 1];
    }
    return std::to_string(type);
}

const std::uint8_t* FindOption(const std::uint8_t* datagram, std::size_t size, std::uint8_t code) {
    std::size_t pos = kOptionsOffset;
    while (pos < size) {
        const std::uint8_t c = datagram[pos];
        if (c == 255) {
            return nullptr;
        }
        // Code 0 is a one-byte pad with no length byte.
        if (c == 0) {
            ++pos;
            continue;
        }
        // The first test makes sure the length byte exists, the second that the data does: with
        // size 244, an option at 240 of length 3 needs 245 bytes and ends the walk.
        if (pos + 1 >= size || pos + 2 + datagram[pos + 1] > size) {
            return nullptr; // would run past the data
        }
        if (c == code) {
            return datagram + pos;
        }
        pos += 2 + datagram[pos + 1];
    }
    return nullptr;
}

int BuildReply(const ClientRecord& record, const std::string& serverIdentity, std::uint8_t* reply,
               const Packet& request, MessageType type) {
    CopyHeader(request, reply);
    // secs and ciaddr are cleared while the rest of the copied header stays; yiaddr at 16 gets the
    // client's address and siaddr at 20 the next server.
    std::memset(reply + 8, 0, 2);  // secs
    std::memset(reply + 12, 0, 4); // ciaddr
    Put32(reply + 16, ToWire(record.address));
    Put32(reply + 20, ToWire(record.nextServer));
    const std::string name = platform::ComputerName();
    // The buffer arrives as zeros, so sname and file need only their text and its terminating
    // zero; the rest of each field is already zero.
    std::memcpy(reply + kSnameOffset, name.c_str(), name.size() + 1);
    std::memcpy(reply + kFileOffset, record.bootFile.c_str(), record.bootFile.size() + 1);

    // Options follow in a fixed order: type, subnet mask, the optional texts and address lists,
    // node type, lease time, server identifier, optional WPAD, then the end mark.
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
    // Option 46 is written every time; nodeType defaults to 8.
    at = PutOption(at, 46, &record.nodeType, 1);
    if (!record.dnsServers.empty()) {
        at = PutAddresses(at, 6, record.dnsServers);
    }
    std::uint8_t lease[4];
    // The record keeps leaseTime in host order, so it is swapped before Put32; the default
    // 0xFFFFFFFF reads the same either way.
    Put32(lease, htonl(record.leaseTime));
    at = PutOption(at, 51, lease, 4);
    std::uint8_t server[4];
    Put32(server, ToWire(serverIdentity));
    at = PutOption(at, 54, server, 4);
    if (!record.wpad.empty()) {
        at = PutText(at, 252, record.wpad);
    }
    *at++ = 255;
    // The length counts the header, every option and the end mark.
    return static_cast<int>(at - reply);
}

// A NAK carries only option 53 and the end mark, 240 + 4 = kNakLength bytes; every header field
// but op stays as the request sent it, yiaddr included.
int BuildNak(const Packet& request, std::uint8_t* reply) {
    CopyHeader(request, reply);
    const std::uint8_t options[] = {53, 1, static_cast<std::uint8_t>(MessageType::kNak), 255};
    std::memcpy(reply + kOptionsOffset, options, sizeof options);
    return kNakLength;
}

} // namespace dhcpsrv
