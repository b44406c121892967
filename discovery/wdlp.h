// WDLP datagrams: framing, checksum, scrambling, the packet layouts and the
// routing of a received datagram. Plain C++: no sockets, no threads.
//
// Frame: 2-byte big-endian total length, 1-byte type, payload, and a last byte
// holding the sum of all bytes before it modulo 256. Every datagram is
// scrambled as a whole right before it is sent and unscrambled over exactly
// the received length before anything is looked at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace discovery {

inline constexpr std::uint16_t kDevicePort = 57975;  // where the devices listen
inline constexpr std::uint16_t kProgramPort = 57976; // where the program listens
inline constexpr std::size_t kReceiveBufferSize = 1024;

enum class PacketType : std::uint8_t {
    kTypeDiscover = 1,
    kTypeOffer = 2,
    kTypeCommand = 3,
    kTypeResponse = 4,
};

enum class CommandCode : std::uint8_t {
    CMD_RENEW_IP = 1,
    CMD_ALARM = 2,
    CMD_REBOOT = 3,
    CMD_CLEAR_FLASH = 4,
    CMD_CLEAR_LOG = 5,
    CMD_RECORD_VOICE = 6,
};

// The byte a type or code is on the wire.
constexpr std::uint8_t ToWire(PacketType type) {
    return static_cast<std::uint8_t>(type);
}
constexpr std::uint8_t ToWire(CommandCode code) {
    return static_cast<std::uint8_t>(code);
}
// A received code byte; nullopt for one the devices do not define.
std::optional<CommandCode> CommandCodeFromWire(std::uint8_t code);

inline constexpr std::size_t kDiscoverLength = 8;
inline constexpr std::size_t kCommandLength = 15;
inline constexpr std::size_t kOfferLength = 140;         // port at 137-138, checksum last
inline constexpr std::size_t kDeviceCommandLength = 303; // part name ends at 301

// Texts are kept in 32-byte storage (31 characters), the upload address in 256.
inline constexpr std::size_t kTextCapacity = 31;
inline constexpr std::size_t kUrlCapacity = 255;

// Sum of bytes [0, length) modulo 256.
std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t length);

void ScramblePacket(std::uint8_t* bytes, std::size_t length);
void UnscramblePacket(std::uint8_t* bytes, std::size_t length);

// DISCOVER from the host address (host byte order), checksummed and scrambled.
std::array<std::uint8_t, kDiscoverLength> BuildDiscover(std::uint32_t hostAddress);

// COMMAND to the device, checksummed and scrambled; nullopt when either text is
// not a dotted IPv4 address.
std::optional<std::array<std::uint8_t, kCommandLength>>
BuildCommand(const std::string& hostAddress, const std::string& deviceAddress, CommandCode code,
             std::uint16_t parameter);

// Where the codec's fixed diagnostic lines go (each ends with its newline);
// empty: nowhere. The library never prints: its owner decides.
using DiagnosticSink = std::function<void(const std::string& line)>;

// Checks an unscrambled datagram; the reason of a refusal goes to the sink.
bool ValidatePacket(const std::uint8_t* bytes, int length, const DiagnosticSink& diagnostic = {});

struct Offer {
    std::string address; // dotted, from bytes 3 to 6
    std::string location;
    std::string serial;
    std::string type;
    std::string mac;
    std::uint16_t port = 80; // 0 on the wire means 80
};

struct DeviceCommand {
    std::string sender;    // dotted, from bytes 3 to 6
    std::uint8_t code = 0; // as received: any byte, see CommandCodeFromWire
    std::uint16_t seconds = 0;
    std::string url;
    std::string partName;
};

// Field readers over an unscrambled datagram of the received length. Bytes past
// that length read as zero, as they would from the cleared receive buffer; a
// text ends at its terminator, the end of its field or its storage, whichever
// comes first.
Offer ReadOffer(const std::uint8_t* bytes, std::size_t length);
DeviceCommand ReadDeviceCommand(const std::uint8_t* bytes, std::size_t length);

struct PacketHandlers {
    std::function<void(const Offer&)> offer;
    std::function<void(const DeviceCommand&)> command;
    DiagnosticSink diagnostic;
};

// Unscrambles in place, validates and routes by type: true when handled, false
// when invalid. One "WDLP Type: ..." line goes to the sink for a valid datagram.
bool DispatchPacket(int length, std::uint8_t* bytes, const PacketHandlers& handlers);

// The device's side of the protocol, for the simulated device and the tests.
std::vector<std::uint8_t> BuildOffer(std::uint32_t deviceAddress, const Offer& offer);
std::vector<std::uint8_t> BuildDeviceCommand(std::uint32_t senderAddress,
                                             const DeviceCommand& command);
// Frames an arbitrary payload: length field, type byte (any, for the tests and
// the simulated device's floods), payload, checksum; scrambled.
std::vector<std::uint8_t> FramePacket(std::uint8_t type, const std::vector<std::uint8_t>& payload);

// The commands the program sends, each with the parameter it always carries.
struct CommandSpec {
    CommandCode code;
    std::uint16_t parameter;
    const char* name; // as zelkorctl spells it
};
inline constexpr CommandSpec kCommands[] = {
    {CommandCode::CMD_RENEW_IP, 1, "renew-ip"},
    {CommandCode::CMD_ALARM, 10, "alarm"},
    {CommandCode::CMD_REBOOT, 1, "reboot"},
    {CommandCode::CMD_CLEAR_FLASH, 13, "clear-flash"},
    {CommandCode::CMD_CLEAR_LOG, 13, "clear-log"},
};
// nullptr for a code the program does not send.
const CommandSpec* FindCommand(CommandCode code);

} // namespace discovery
