#include "app/startup.h"

#include "netprep/repair.h"
#include "settings/settings.h"

#include <algorithm>
#include <cctype>

namespace app {

Switches ParseSwitches(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    Switches switches;
    switches.checkNetwork = line.find("-CHECK_NETWORK") != std::string::npos;
    switches.tolvik = line.find("-TOLVIK") != std::string::npos;
    return switches;
}

RepairDecision DecideRepair(int shutDownIncorrect, bool checkNetwork) {
    if (shutDownIncorrect != 0)
        return checkNetwork ? RepairDecision::RepairThenExit : RepairDecision::RestoreAtEnd;
    return checkNetwork ? RepairDecision::ExitAtOnce : RepairDecision::Continue;
}

void RestoreAdapterIfPending(RestoreRequest& request) {
    if (!request.pending)
        return;
    std::uint32_t index = request.adapter;
    if (index == 0) {
        index = netprep::AdapterToRepair();
        request.adapter = index;
    }
    netprep::RepairAdapter(index);
}

void NoteAdapterSwitchedToStatic(RestoreRequest& request, long index) {
    netprep::MarkRepairPending();
    request.adapter = static_cast<std::uint32_t>(index);
    request.pending = true;
}

void RepairPendingAdapterNow(RestoreRequest& request) {
    if (!request.pending)
        return;
    RestoreAdapterIfPending(request);
    request.pending = false;
    request.adapter = 0;
}

} // namespace app
