/*
 * Keeps the ShutDownIncorrect setting paired with the adapter switch: it is set to "1" before the
 * adapter goes static and back to "0" after a repair, and ADAPTER names the adapter to repair.
 */
#include "netprep/repair.h"

#include "netprep/adapters.h"
#include "settings/settings.h"

#include <string>

namespace netprep {

void RepairAdapter(std::uint32_t adapterIndex) {
    // A vanished adapter yields an empty connection name here, and the flag is still cleared
    // below.
    SetAdapterDhcp(AdapterConnectionName(adapterIndex).value_or(""));
    settings::WriteIniString(settings::kGeneral, settings::kShutDownIncorrectKey, "0");
}

void MarkRepairPending() {
    settings::WriteIniString(settings::kGeneral, settings::kShutDownIncorrectKey, "1");
}

std::uint32_t AdapterToRepair() {
    return static_cast<std::uint32_t>(
        settings::ReadIniInt(settings::kGeneral, settings::kAdapterKey, 0));
}

} // namespace netprep
