// zelkorctl's exit codes, shown by --help and in the manual page.
#pragma once

namespace ctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;        // the operation ran and failed
inline constexpr int kExitUsage = 2;         // bad command line, unknown command
inline constexpr int kExitNoRights = 3;      // network-administration rights missing
inline constexpr int kExitBadAddress = 4;    // an address or interface that is not valid
inline constexpr int kExitPortBusy = 5;      // a port another program holds
inline constexpr int kExitNotConfigured = 6; // no adapter chosen in the settings, none named

inline constexpr const char* kExitCodesHelp =
    "Exit codes:\n"
    "  0  done\n"
    "  1  the operation failed (discover: fewer devices answered than asked for)\n"
    "  2  bad command line or unknown command\n"
    "  3  network-administration rights missing (run as root)\n"
    "  4  invalid address or interface\n"
    "  5  port in use by another program (is the program running?)\n"
    "  6  not configured: no adapter chosen in the settings and none named\n"
    "\n"
    "With --json, every command prints JSON lines: one object per line, per item or event.";

} // namespace ctl
