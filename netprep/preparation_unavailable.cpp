// The preparation machine is not part of this build yet: a Connect ends at
// once, so the menu comes back to "not connected".
#include "netprep/preparation.h"

#include "core/shell.h"
#include "trace/trace.h"

namespace netprep {

void Preparation::Start(long adapterIndex) {
    trace::TraceMessage("Preparation of adapter %ld is not available in this build\r\n",
                        adapterIndex);
    shell_.PostPreparationEnded();
}

void Preparation::RequestState(int state) {
    // Without a machine a disconnect request ends at once; other requests find no one.
    if (state == kStateDisconnect) {
        shell_.PostPreparationEnded();
    }
}

void OnDhcpEvent(dhcpsrv::ServerEvent, const std::string&) {}

} // namespace netprep
