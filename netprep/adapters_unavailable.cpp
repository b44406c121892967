// Adapter control is not part of this build yet: every call says so in the
// trace and reports "no adapter", so the shell runs without touching the network.
#include "netprep/adapters.h"

#include "dhcpsrv/trace.h"

#include <cstdio>

namespace netprep {
namespace {
void TraceUnavailable(const char* operation) {
    // A repair-only run has no trace yet: say it on the error stream as well.
    std::fprintf(stderr, "%s: adapter control is not available in this build\n", operation);
    if (trace::TraceEnabled())
        trace::TraceMessage("%s: adapter control is not available in this build\r\n", operation);
}
} // namespace

bool GetAdapterFriendlyName(std::uint32_t, std::string&) {
    TraceUnavailable("GetAdapterFriendlyName");
    return false;
}

bool SetAdapterDhcp(const std::string&) {
    TraceUnavailable("SetAdapterDhcp");
    return false;
}

int AdapterExists(long) {
    TraceUnavailable("AdapterExists");
    return 0;
}

long SoleAdapterIndex() {
    TraceUnavailable("SoleAdapterIndex");
    return -1;
}

int IsInAdapterSubnet(long, const std::string&) {
    TraceUnavailable("IsInAdapterSubnet");
    return 0;
}

} // namespace netprep
