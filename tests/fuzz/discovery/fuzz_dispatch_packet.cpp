// Any received datagram goes through DispatchPacket, its diagnostic lines
// included: it must never read or write outside the datagram, whatever its
// bytes and length.
#include "discovery/wdlp.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The receive buffer holds at most 1024 bytes; exact-size copies let the
    // sanitizer see any read past the datagram.
    std::vector<std::uint8_t> datagram(data, data + std::min<std::size_t>(size, 1024));
    std::size_t fields = 0;
    const discovery::PacketHandlers handlers{
        [&](const discovery::Offer& offer) {
            fields += offer.address.size() + offer.location.size() + offer.serial.size() +
                      offer.type.size() + offer.mac.size() + offer.port;
        },
        [&](const discovery::DeviceCommand& command) {
            fields += command.sender.size() + command.url.size() + command.partName.size();
        },
        [&](const std::string& line) { fields += line.size(); }};
    discovery::DispatchPacket(static_cast<int>(datagram.size()), datagram.data(), handlers);
    // Both directions of the scrambling over the raw input, too.
    std::vector<std::uint8_t> copy(data, data + size);
    discovery::ScramblePacket(copy.data(), copy.size());
    discovery::UnscramblePacket(copy.data(), copy.size());
    if (!std::equal(copy.begin(), copy.end(), data))
        __builtin_trap();
    return fields > 0xFFFFFFFF ? 1 : 0;
}
