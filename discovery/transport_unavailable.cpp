// WDLP is not part of this build yet: the sockets stay closed and a search
// only empties the device list.
#include "discovery/transport.h"

#include <cstdio>

namespace discovery {

void OpenDiscoverySockets() {
    std::fprintf(stderr, "WDLP transport not available in this build\n");
}

void BroadcastDiscover() {}

} // namespace discovery
