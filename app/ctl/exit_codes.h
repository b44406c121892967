// zelkorctl's exit codes, shown by --help.
#pragma once

namespace ctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;     // the operation ran and failed
inline constexpr int kExitUsage = 2;      // bad command line
inline constexpr int kExitNoRights = 3;   // network-administration rights missing
inline constexpr int kExitBadAddress = 4; // an address or interface that is not valid
inline constexpr int kExitPortBusy = 5;   // a port another program holds

inline constexpr const char* kExitCodesHelp =
    "Exit codes: 0 done; 1 the operation failed; 2 bad command line; 3 network-administration "
    "rights missing (run as root); 4 invalid address or interface; 5 port in use by another "
    "program.";

} // namespace ctl
