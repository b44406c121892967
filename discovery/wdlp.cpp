/*
 * Builds, checks and parses WDLP datagrams for both the program and the device side. Builders fill
 * a zeroed buffer of fixed length, and Seal writes the big-endian length into bytes 0 and 1,
 * writes the checksum into the last byte, then scrambles the whole buffer. On receipt,
 * DispatchPacket unscrambles in place, ValidatePacket checks the size, length field and checksum,
 * and the type byte picks a reader that fills an Offer or DeviceCommand for the handler.
 * Scrambling draws from a generator that restarts from a fixed seed on every call, so both ends
 * derive the same mask and rotation from the length alone.
 */
#include "discovery/wdlp.h"

#include "discovery/texts.h"
#include "platform/netif.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace discovery {
namespace {

// Park-Miller minimal standard generator, Schrage's method in 32 bits.
class ParkMiller {
  public:
    // Schrage's split keeps every product below 2^31, so 32-bit arithmetic never overflows. From
    // seed 40217, hi is 0 and lo is 40217, so the first draw is 16807 * 40217 = 675927119.
    std::int32_t Draw() {
        constexpr std::int32_t a = 16807, m = 2147483647, q = 127773, r = 2836;
        const std::int32_t hi = state_ / q;
        const std::int32_t lo = state_ % q;
        std::int32_t next = a * lo - r * hi;
        if (next <= 0) {
            next += m;
        }
        state_ = next;
        return state_;
    }
    // Keeps the low 15 bits, a value from 0 to 32767.
    std::uint32_t Draw15() { return static_cast<std::uint32_t>(Draw()) & 0x7FFFu; }

  private:
    std::int32_t state_ = 40217; // the same seed for every datagram
};

std::uint32_t Rotate(std::uint32_t value, unsigned shift, unsigned width, bool left) {
    // Width 32 is handled on its own because shifting 1u by 32 is undefined behaviour. Shift must
    // be below width; Transform ensures this by taking it modulo width.
    const std::uint32_t all = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    value &= all;
    if (shift == 0) {
        return value;
    }
    // A right rotation by s equals a left rotation by width - s. Example: width 24, value
    // 0x123456, shift 8 gives 0x345612 to the left and 0x561234 to the right.
    if (!left) {
        shift = width - shift;
    }
    return ((value << shift) | (value >> (width - shift))) & all;
}

void Transform(std::uint8_t* bytes, std::size_t length, bool scramble) {
    ParkMiller generator;
    // Works in blocks of 4 bytes with a shorter last block; length 15 gives blocks of 4, 4, 4 and
    // 3, the last one 24 bits wide.
    for (std::size_t start = 0; start < length; start += 4) {
        const std::size_t n = std::min<std::size_t>(4, length - start);
        const unsigned width = static_cast<unsigned>(8 * n);
        // Each block consumes 2 + n draws no matter what the data is, so scrambling and
        // unscrambling over the same length see the same direction, shift and mask.
        const bool left = generator.Draw15() % 2 == 1;
        const unsigned shift = generator.Draw15() % width;
        std::uint32_t mask = 0;
        for (std::size_t i = 0; i < n; ++i) {
            mask = (mask << 8) | (generator.Draw15() % 256);
        }
        std::uint32_t value = 0;
        // Bytes are packed little-endian: the first byte of the block becomes the lowest 8 bits.
        for (std::size_t i = 0; i < n; ++i) {
            value |= static_cast<std::uint32_t>(bytes[start + i]) << (8 * i);
        }
        // Scrambling XORs and then rotates; unscrambling rotates the other way first and XORs
        // afterwards, undoing the steps in reverse order.
        if (scramble) {
            value = Rotate(value ^ mask, shift, width, left);
        } else {
            value = Rotate(value, shift, width, !left) ^ mask;
        }
        for (std::size_t i = 0; i < n; ++i) {
            bytes[start + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
}

void PutAddress(std::uint8_t* at, std::uint32_t address) {
    // Big-endian: the highest byte of the host-order address goes first.
    at[0] = static_cast<std::uint8_t>(address >> 24);
    at[1] = static_cast<std::uint8_t>(address >> 16);
    at[2] = static_cast<std::uint8_t>(address >> 8);
    at[3] = static_cast<std::uint8_t>(address);
}

void PutText(std::vector<std::uint8_t>& packet, std::size_t offset, std::size_t field,
             const std::string& text) {
    // At most field bytes are copied and no terminator is written; the buffer is already zeroed,
    // so a shorter text ends in zeros and an over-long text is cut at the field.
    std::copy_n(text.begin(), std::min(field, text.size()),
                packet.begin() + static_cast<std::ptrdiff_t>(offset));
}

void Seal(std::uint8_t* bytes, std::size_t length) {
    // Needs length of at least 3 that fits in 16 bits. The length is written before the checksum
    // because the checksum covers it, and scrambling comes last.
    bytes[0] = static_cast<std::uint8_t>(length >> 8);
    bytes[1] = static_cast<std::uint8_t>(length);
    bytes[length - 1] = Checksum(bytes, length - 1);
    ScramblePacket(bytes, length);
}

// The received datagram as the cleared receive buffer shows it.
class ReceivedView {
  public:
    ReceivedView(const std::uint8_t* bytes, std::size_t length) : bytes_(bytes), length_(length) {}
    // Indexes past the received length read as 0, so short datagrams parse without reading out of
    // bounds.
    std::uint8_t At(std::size_t i) const { return i < length_ ? bytes_[i] : 0; }
    std::string Address(std::size_t offset) const {
        return platform::FormatIpv4(static_cast<std::uint32_t>(At(offset)) << 24 |
                                    static_cast<std::uint32_t>(At(offset + 1)) << 16 |
                                    static_cast<std::uint32_t>(At(offset + 2)) << 8 |
                                    At(offset + 3));
    }
    std::uint16_t Word(std::size_t offset) const {
        return static_cast<std::uint16_t>(At(offset) << 8 | At(offset + 1));
    }
    // A text without a terminator in its field is cut at the field or at the
    // storage, whichever is shorter.
    std::string Text(std::size_t offset, std::size_t field, std::size_t capacity) const {
        std::string text;
        // Example: a 32-byte location field with capacity 31 yields at most 31 characters; the
        // 30-byte MAC field yields at most 30.
        const std::size_t limit = std::min(field, capacity);
        for (std::size_t i = 0; i < limit && At(offset + i) != 0; ++i) {
            text.push_back(static_cast<char>(At(offset + i)));
        }
        return text;
    }

  private:
    const std::uint8_t* bytes_;
    std::size_t length_;
};

} // namespace

std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t length) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        sum += bytes[i];
    }
    // The cast keeps the low 8 bits, which is the sum modulo 256; for instance bytes 0x00, 0x08,
    // 0x01 sum to 9.
    return static_cast<std::uint8_t>(sum);
}

void ScramblePacket(std::uint8_t* bytes, std::size_t length) {
    Transform(bytes, length, true);
}

void UnscramblePacket(std::uint8_t* bytes, std::size_t length) {
    Transform(bytes, length, false);
}

std::array<std::uint8_t, kDiscoverLength> BuildDiscover(std::uint32_t hostAddress) {
    // Layout: length at 0 to 1, type at 2, host address at 3 to 6, checksum at 7.
    std::array<std::uint8_t, kDiscoverLength> packet{};
    packet[2] = ToWire(PacketType::kTypeDiscover);
    PutAddress(&packet[3], hostAddress);
    Seal(packet.data(), packet.size());
    return packet;
}

std::optional<std::array<std::uint8_t, kCommandLength>>
BuildCommand(const std::string& hostAddress, const std::string& deviceAddress, CommandCode code,
             std::uint16_t parameter) {
    const std::optional<std::uint32_t> host = platform::ParseIpv4(hostAddress);
    const std::optional<std::uint32_t> device = platform::ParseIpv4(deviceAddress);
    if (!host || !device) {
        return std::nullopt;
    }
    // Layout: host address at 3 to 6, device address at 7 to 10, code at 11, big-endian parameter
    // at 12 to 13, checksum at 14.
    std::array<std::uint8_t, kCommandLength> packet{};
    packet[2] = ToWire(PacketType::kTypeCommand);
    PutAddress(&packet[3], *host);
    PutAddress(&packet[7], *device);
    packet[11] = ToWire(code);
    packet[12] = static_cast<std::uint8_t>(parameter >> 8);
    packet[13] = static_cast<std::uint8_t>(parameter);
    Seal(packet.data(), packet.size());
    return packet;
}

bool ValidatePacket(const std::uint8_t* bytes, int length, const DiagnosticSink& diagnostic) {
    const auto note = [&](const char* line) {
        if (diagnostic) {
            diagnostic(line);
        }
    };
    if (bytes == nullptr) {
        note(texts::kNullPacket);
        return false;
    }
    // Five bytes is the smallest size accepted, so a frame with an empty payload (4 bytes, as
    // FramePacket makes) is refused here.
    if (length < 5) {
        note(texts::kTooSmall);
        return false;
    }
    // The length field must equal the received length exactly; an 8-byte discover must begin 0x00
    // 0x08.
    if ((bytes[0] << 8 | bytes[1]) != length) {
        note(texts::kWrongSize);
        return false;
    }
    const auto last = static_cast<std::size_t>(length - 1);
    if (Checksum(bytes, last) != bytes[last]) {
        note(texts::kWrongChecksum);
        return false;
    }
    return true;
}

Offer ReadOffer(const std::uint8_t* bytes, std::size_t length) {
    const ReceivedView view(bytes, length);
    Offer offer;
    offer.address = view.Address(3);
    offer.location = view.Text(11, 32, kTextCapacity);
    offer.serial = view.Text(43, 32, kTextCapacity);
    offer.type = view.Text(75, 32, kTextCapacity);
    offer.mac = view.Text(107, 30, kTextCapacity);
    offer.port = view.Word(137);
    // A zero port on the wire is read as 80.
    if (offer.port == 0) {
        offer.port = 80;
    }
    return offer;
}

DeviceCommand ReadDeviceCommand(const std::uint8_t* bytes, std::size_t length) {
    const ReceivedView view(bytes, length);
    DeviceCommand command;
    command.sender = view.Address(3);
    command.code = view.At(11);
    command.seconds = view.Word(12);
    command.url = view.Text(14, 256, kUrlCapacity);
    command.partName = view.Text(270, 32, kTextCapacity);
    return command;
}

bool DispatchPacket(int length, std::uint8_t* bytes, const PacketHandlers& handlers) {
    const auto note = [&](const std::string& line) {
        if (handlers.diagnostic) {
            handlers.diagnostic(line);
        }
    };
    // Unscrambling is skipped for null or non-positive input; ValidatePacket then refuses the
    // datagram.
    if (bytes != nullptr && length > 0) {
        UnscramblePacket(bytes, static_cast<std::size_t>(length));
    }
    if (!ValidatePacket(bytes, length, handlers.diagnostic)) {
        // The reason is not in errno: the line carries whatever it holds, as it always did.
        note(std::string(texts::kPacketInvalid) + ": " + std::strerror(errno) + "\n");
        return false;
    }
    const auto size = static_cast<std::size_t>(length);
    // Every byte is a value of the type; those without a name fall to default.
    switch (static_cast<PacketType>(bytes[2])) {
    case PacketType::kTypeDiscover:
        note(texts::kTypeDiscover);
        break;
    case PacketType::kTypeOffer:
        note(texts::kTypeOffer);
        if (handlers.offer) {
            handlers.offer(ReadOffer(bytes, size));
        }
        break;
    case PacketType::kTypeCommand:
        note(texts::kTypeCommand);
        if (handlers.command) {
            handlers.command(ReadDeviceCommand(bytes, size));
        }
        break;
    case PacketType::kTypeResponse:
        note(texts::kTypeResponse);
        break;
    default:
        note(texts::kTypeUnknown);
        break;
    }
    // True even for discover, response and unknown types, and when no handler is set: valid only
    // means the frame passed the checks.
    return true;
}

std::vector<std::uint8_t> FramePacket(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    // Two bytes of length, one type byte and one checksum byte around the payload.
    std::vector<std::uint8_t> packet(payload.size() + 4, 0);
    packet[2] = type;
    std::copy(payload.begin(), payload.end(), packet.begin() + 3);
    Seal(packet.data(), packet.size());
    return packet;
}

std::vector<std::uint8_t> BuildOffer(std::uint32_t deviceAddress, const Offer& offer) {
    // Location at 11, serial at 43, type at 75, MAC at 107, port at 137 to 138, checksum at 139.
    std::vector<std::uint8_t> packet(kOfferLength, 0);
    packet[2] = ToWire(PacketType::kTypeOffer);
    PutAddress(&packet[3], deviceAddress);
    PutText(packet, 11, 32, offer.location);
    PutText(packet, 43, 32, offer.serial);
    PutText(packet, 75, 32, offer.type);
    PutText(packet, 107, 30, offer.mac);
    packet[137] = static_cast<std::uint8_t>(offer.port >> 8);
    packet[138] = static_cast<std::uint8_t>(offer.port);
    Seal(packet.data(), packet.size());
    return packet;
}

std::vector<std::uint8_t> BuildDeviceCommand(std::uint32_t senderAddress,
                                             const DeviceCommand& command) {
    // URL at 14 to 269, part name at 270 to 301, checksum at 302.
    std::vector<std::uint8_t> packet(kDeviceCommandLength, 0);
    packet[2] = ToWire(PacketType::kTypeCommand);
    PutAddress(&packet[3], senderAddress);
    packet[11] = command.code;
    packet[12] = static_cast<std::uint8_t>(command.seconds >> 8);
    packet[13] = static_cast<std::uint8_t>(command.seconds);
    PutText(packet, 14, 256, command.url);
    PutText(packet, 270, 32, command.partName);
    Seal(packet.data(), packet.size());
    return packet;
}

std::optional<CommandCode> CommandCodeFromWire(std::uint8_t code) {
    // Accepts only the contiguous range 1 to 6. CMD_RECORD_VOICE passes here even though
    // FindCommand has no entry for it.
    if (code < ToWire(CommandCode::CMD_RENEW_IP) || code > ToWire(CommandCode::CMD_RECORD_VOICE)) {
        return std::nullopt;
    }
    return static_cast<CommandCode>(code);
}

const CommandSpec* FindCommand(CommandCode code) {
    // Returns the first entry whose code matches.
    for (const CommandSpec& command : kCommands) {
        if (command.code == code) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace discovery
