// Start-up decisions that need no window: the command-line switches and what a
// pending adapter repair means for this run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace app {

struct Switches {
    bool checkNetwork = false; // "-CHECK_NETWORK": repair the adapter if needed, then end
    bool tolvik = false;       // "-TOLVIK": ask the maintenance access code first
    bool help = false;         // "--help" or "-h": print the usage and end
    bool version = false;      // "--version": print the version and end
};

// The whole command line is upper-cased and each switch searched as a
// substring, so case does not matter and no separator is needed. --help, -h
// and --version are the usual whole arguments of a Linux program.
Switches ParseSwitches(int argc, const char* const* argv);

// What --help prints: the switches and where to read more.
std::string UsageText();

enum class RepairDecision {
    Continue,       // nothing pending
    RestoreAtEnd,   // a crashed run left the adapter static: repair when this run ends
    RepairThenExit, // "-CHECK_NETWORK" with a pending repair
    ExitAtOnce,     // "-CHECK_NETWORK" with nothing to do
};

RepairDecision DecideRepair(int shutDownIncorrect, bool checkNetwork);

// The repair due when the run ends: main() owns it; the preparation machine
// may name the adapter while the run goes on.
struct RestoreRequest {
    std::atomic<bool> pending{false};
    std::atomic<std::uint32_t> adapter{0}; // 0: read ADAPTER from the settings
};

// The end-of-run repair: when pending, takes the request's adapter (or ADAPTER
// from the settings when it is 0) and repairs it.
void RestoreAdapterIfPending(RestoreRequest& request);

// The preparation switched the adapter to the static address: the crash flag
// ("ShutDownIncorrect" = "1") and the request make it go back, at exit or at
// the next start.
void NoteAdapterSwitchedToStatic(RestoreRequest& request, long index);

// The same repair during the run (the configuration dialog's OK): afterwards
// nothing is pending any more and the adapter is to be read afresh.
void RepairPendingAdapterNow(RestoreRequest& request);

} // namespace app
