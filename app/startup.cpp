/*
 * Turns the command line into switches and the crash flag into a repair decision. It also keeps
 * the end-of-run adapter repair in a RestoreRequest that several threads may touch.
 * NoteAdapterSwitchedToStatic arms the request and the on-disk flag. RestoreAdapterIfPending
 * performs the repair without disarming the request. RepairPendingAdapterNow performs it mid-run
 * and then disarms it, so a later call of RestoreAdapterIfPending finds nothing pending.
 */
#include "app/startup.h"

#include "netprep/repair.h"
#include "settings/settings.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace app {

Switches ParseSwitches(int argc, const char* const* argv) {
    Switches switches;
    std::string line;
    // Index 0, the program name, is skipped. Help and version match whole arguments only, while
    // every argument is joined with single spaces into line for the substring search below.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        switches.help = switches.help || argument == "--help" || argument == "-h";
        switches.version = switches.version || argument == "--version";
        if (i > 1) {
            line += ' ';
        }
        line += argument;
    }
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // A match may sit inside a larger argument: "x-check_networky" sets checkNetwork too, while a
    // switch split over two arguments never matches because a space is put between them.
    switches.checkNetwork = line.find("-CHECK_NETWORK") != std::string::npos;
    switches.tolvik = line.find("-TOLVIK") != std::string::npos;
    return switches;
}

std::string UsageText() {
    return "Usage: tolvik-zelkor [-CHECK_NETWORK] [-TOLVIK]\n"
           "Prepares the cable to a Dived-orodor alarm device (169.254.1.1 on the adapter, the\n"
           "device leased 169.254.1.2), finds the device and shows its own web pages.\n"
           "\n"
           "  -CHECK_NETWORK  give back an adapter that a crashed run left switched, then\n"
           "                  end (needs no display)\n"
           "  -TOLVIK         ask the maintenance access code first (Clear log, Clear flash)\n"
           "  -h, --help      print this help and end\n"
           "      --version   print the version and end\n"
           "\n"
           "Switches may be written in any case. The adapter, the language and the crash\n"
           "flag are kept in dhcpsrv.ini; see tolvik-zelkor(1).\n";
}

// The crash flag decides whether a repair is due and -CHECK_NETWORK whether the run ends; for
// example flag 1 without the switch gives RestoreAtEnd, flag 0 with it gives ExitAtOnce.
RepairDecision DecideRepair(int shutDownIncorrect, bool checkNetwork) {
    if (shutDownIncorrect != 0) {
        return checkNetwork ? RepairDecision::RepairThenExit : RepairDecision::RestoreAtEnd;
    }
    return checkNetwork ? RepairDecision::ExitAtOnce : RepairDecision::Continue;
}

void RestoreAdapterIfPending(RestoreRequest& request) {
    if (!request.pending) {
        return;
    }
    std::uint32_t index = request.adapter;
    // Adapter 0 means none was named during this run, so the one in the settings is used and
    // stored back, and later calls repair the same adapter.
    if (index == 0) {
        index = netprep::AdapterToRepair();
        request.adapter = index;
    }
    netprep::RepairAdapter(index);
}

void NoteAdapterSwitchedToStatic(RestoreRequest& request, long index) {
    // The flag goes to disk before the request is armed, so a crash after this point still leaves
    // the repair for the next start.
    netprep::MarkRepairPending();
    request.adapter = static_cast<std::uint32_t>(index);
    request.pending = true;
}

void RepairPendingAdapterNow(RestoreRequest& request) {
    if (!request.pending) {
        return;
    }
    RestoreAdapterIfPending(request);
    // Disarmed only after the repair call; the adapter goes back to 0 so the next repair reads it
    // from the settings again.
    request.pending = false;
    request.adapter = 0;
}

} // namespace app
