// Giving an adapter left on the static direct-link address back to automatic
// addressing: at the end of a run, at once for a repair-only run, and from
// the command-line companion.
#pragma once

#include <cstdint>

namespace netprep {

// Switches the adapter back to automatic addressing and writes
// ShutDownIncorrect = "0". The flag is cleared after the attempt whatever the
// tools answered: an adapter that is gone, or tools that cannot run, could not
// have been left static by us either, and a failure is in the trace.
void RepairAdapter(std::uint32_t adapterIndex);

// Writes ShutDownIncorrect = "1" just before the adapter is switched to the
// static address: a crash from then on leaves the repair pending for the next start.
void MarkRepairPending();

// ADAPTER from the settings (0 when absent): the adapter a repair-only run restores.
std::uint32_t AdapterToRepair();

} // namespace netprep
