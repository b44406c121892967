// The preparation machine is not part of this build yet: a Connect ends at
// once, so the menu comes back to "not connected".
#include "netprep/preparation.h"

#include "core/shell.h"
#include "trace/trace.h"

namespace netprep {

void StartPreparation(long adapterIndex) {
    trace::TraceMessage("Preparation of adapter %ld is not available in this build\r\n",
                        adapterIndex);
    if (core::Shell* shell = core::CurrentShell())
        shell->PostPreparationEnded();
}

void RequestPrepState(int state) {
    // Without a machine a disconnect request ends at once; other requests find no one.
    if (state == kStateDisconnect) {
        if (core::Shell* shell = core::CurrentShell())
            shell->PostPreparationEnded();
    }
}

} // namespace netprep

namespace netprep {
void OnDhcpEvent(int, const char*) {}
} // namespace netprep
