// Parsing alone on arbitrary datagrams: no settings file, no trace. Whatever
// arrives, the parser stays inside the buffer and what it takes is consistent.
#include "dhcpsrv/packet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of its own, so the sanitizer sees any read past the datagram.
    const std::vector<std::uint8_t> datagram(data, data + size);
    const dhcpsrv::Packet parsed = dhcpsrv::ParseRequest(datagram);
    if (parsed.fault == dhcpsrv::RequestFault::kNone &&
        (parsed.hardwareAddress.empty() || parsed.hardwareAddress.size() > 16 ||
         datagram.size() < 240 || datagram[0] != 1)) {
        std::abort();
    }
    if (parsed.vendorClass && parsed.vendorClass->size() > 50) {
        std::abort();
    }
    return 0;
}
