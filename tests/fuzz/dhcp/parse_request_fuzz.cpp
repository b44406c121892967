// Parsing alone on arbitrary datagrams: no settings file, no trace. Whatever
// arrives, the parser stays inside the buffer and what it takes is consistent.
#include "dhcpsrv/request.h"
#include "dhcpsrv/server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> request(dhcpsrv::kRequestBuffer, 255);
    std::memcpy(request.data(), data, std::min(size, dhcpsrv::kReplyBuffer));
    const dhcpsrv::ParsedRequest parsed = dhcpsrv::ParseRequest(request.data());
    if (parsed.fault == dhcpsrv::RequestFault::kNone &&
        (parsed.hardwareLength == 0 || parsed.hardwareLength > 16 || request[0] != 1)) {
        std::abort();
    }
    if (parsed.vendorClass && parsed.vendorClass->size() > 50) {
        std::abort();
    }
    return 0;
}
