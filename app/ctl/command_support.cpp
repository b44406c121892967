/*
 * Provides helpers shared by the zelkorctl commands: diagnostic lines on stderr that never
 * interleave, interface lookup by name or index, waiting for SIGINT or SIGTERM, and failure
 * messages mapped to exit codes. WaitForTerminationSignal needs the set that
 * BlockTerminationSignals returned, since sigtimedwait only takes signals that are blocked.
 * Threads started later inherit that mask.
 */
#include "app/ctl/command_support.h"

#include "app/ctl/exit_codes.h"
#include "platform/netif.h"
#include "settings/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>

namespace ctl {

void PrintDiagnosticLine(std::string_view text) {
    // Trailing line ends are stripped so every call prints exactly one line: "done\r\n" prints as
    // "done".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    // Lines of several threads never run into each other.
    static std::mutex stderrMutex;
    const std::lock_guard lock(stderrMutex);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void PrintTraceLine(const char* text) {
    PrintDiagnosticLine(text != nullptr ? std::string_view(text) : std::string_view());
}

std::optional<long> FindInterface(const std::string& given) {
    for (const platform::NetworkInterface& known : platform::ListInterfaces()) {
        // The first interface matching either its name or its decimal index wins: "2" finds the
        // interface with index 2.
        if (known.name == given || std::to_string(known.index) == given) {
            return static_cast<long>(known.index);
        }
    }
    return std::nullopt;
}

sigset_t BlockTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

bool WaitForTerminationSignal(const sigset_t& signals, std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    // Example: 1500 ms splits into 1 s and 500000000 ns.
    const timespec timeout{static_cast<std::time_t>(seconds.count()),
                           static_cast<long>((limit - seconds).count() * 1000000)};
    // A timeout or an interrupted wait returns -1, which reads as no signal.
    return sigtimedwait(&signals, nullptr, &timeout) > 0;
}

int NotConfigured(const char* alsoTried, const char* option) {
    std::fprintf(stderr, "zelkorctl: not configured: no adapter chosen in %s%s; name one with %s\n",
                 settings::IniPath().c_str(), alsoTried, option);
    return kExitNotConfigured;
}

int SocketFailure(const char* what, const platform::SysStatus& status) {
    const int error = status.Error();
    if (error == EADDRINUSE) {
        std::fprintf(stderr,
                     "zelkorctl: UDP port %u is in use by another program (is Tolvik Zelkor "
                     "running?)\n",
                     discovery::kProgramPort);
        return kExitPortBusy;
    }
    // Permission errors map to the no-rights exit code, like CheckNetwork's missing rights.
    if (error == EACCES || error == EPERM) {
        std::fprintf(stderr, "zelkorctl: %s: not permitted (%s)\n", what, std::strerror(error));
        return kExitNoRights;
    }
    if (error == ENODEV) {
        std::fprintf(stderr, "zelkorctl: %s: the interface is gone\n", what);
        return kExitBadAddress;
    }
    std::fprintf(stderr, "zelkorctl: %s failed: %s\n", what, std::strerror(error));
    return kExitFailed;
}

} // namespace ctl
