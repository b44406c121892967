// zelkorctl connect: the program's Connect without the window. The
// preparation machine runs on the console's port until SIGINT or SIGTERM,
// which run Disconnect and give the adapter back.
#include "app/ctl/adapter_option.h"
#include "app/ctl/command_support.h"
#include "app/ctl/commands.h"
#include "app/ctl/exit_codes.h"
#include "app/shared/console_shell.h"
#include "app/shared/preparation_discovery.h"
#include "core/current_device.h"
#include "core/prep_state.h"
#include "dhcpsrv/config_file.h"
#include "discovery/device_list.h"
#include "discovery/transport.h"
#include "netprep/adapters.h"
#include "netprep/preparation.h"
#include "netprep/repair.h"
#include "netprep/server_starter.h"
#include "netprep/system_network.h"
#include "platform/clock.h"
#include "platform/privileges.h"
#include "settings/settings.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace ctl {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Disconnect stops the server and may switch the adapter back: bounded, then
// the run is abandoned and the repair below still gives the adapter back.
constexpr milliseconds kDisconnectLimit{15000};
// Each turn of the main loop waits at most this long for a signal, so Running and the --timeout
// are checked every 100 ms even when no signal comes.
constexpr milliseconds kSignalPoll{100};

// CLI11 fills this through a shared_ptr held by the subcommand's callback, so the fields are read
// only when Connect runs.
struct Options {
    std::string adapter;
    bool json = false;
    // CLI11 rejects negative values. Any value above zero limits how long reaching the device page
    // may take, counted from the start of preparation.
    double timeoutSeconds = 0; // 0: no limit
};

// --adapter, else ADAPTER of the settings file, else the only adapter; the
// exit code on failure.
int ChooseAdapter(const std::string& given, long& chosen) {
    // A given name or index is final: when it names no interface, the command ends with exit 4 and
    // does not fall back to the settings or the sole adapter.
    if (!given.empty()) {
        const std::optional<long> found = FindInterface(given);
        if (!found) {
            std::fprintf(stderr, "zelkorctl: no adapter \"%s\"\n", given.c_str());
            return kExitBadAddress;
        }
        chosen = *found;
        return kExitOk;
    }
    // -1 means no ADAPTER in the settings file; a configured index is used only while
    // AdapterExists still finds it.
    const long configured = settings::ConfiguredAdapter();
    if (configured != -1 && netprep::AdapterExists(configured)) {
        chosen = configured;
        return kExitOk;
    }
    // This is also reached when the configured adapter has vanished: a single remaining adapter is
    // taken over the stale setting.
    if (const long sole = netprep::SoleAdapterIndex(); sole != -1) {
        chosen = sole;
        return kExitOk;
    }
    // Only at this point does the setting choose the message: unset gives the "not configured"
    // code, and a stale index gives exit 4.
    if (configured == -1) {
        return NotConfigured(" and not exactly one adapter", "--adapter");
    }
    std::fprintf(stderr,
                 "zelkorctl: the configured adapter %ld no longer exists and there is "
                 "not exactly one adapter; name one with --adapter\n",
                 configured);
    return kExitBadAddress;
}

// Rights and the adapter are checked before any object or socket exists. Signals are blocked
// before the transport and preparation are built, and after the loop Disconnect, Abandon, Stop and
// the repair run in that order, whatever ended the loop.
int Connect(const Options& options) {
    if (!platform::HasNetworkAdminRights()) {
        std::fprintf(stderr, "zelkorctl: connect configures the adapter and serves DHCP, which "
                             "needs network-administration rights (CAP_NET_ADMIN, CAP_NET_RAW, "
                             "CAP_NET_BIND_SERVICE): run as root\n");
        return kExitNoRights;
    }
    long adapter = -1;
    if (const int chosen = ChooseAdapter(options.adapter, adapter); chosen != kExitOk) {
        return chosen;
    }
    // The DHCP server serves the adapter stored as ADAPTER: store the chosen one.
    if (settings::ConfiguredAdapter() != adapter &&
        dhcpsrv::ConfigureIniFile(adapter) == dhcpsrv::RebuildResult::ListUnreadable) {
        std::fprintf(stderr, "zelkorctl: the adapter list cannot be read\n");
        return kExitFailed;
    }

    // Before any thread starts, so every thread inherits the blocked signals.
    const sigset_t signals = BlockTerminationSignals();

    // Set inside the preparation's callback and read after teardown: it decides whether
    // RepairAdapter runs at the end.
    std::atomic<bool> switchedToStatic{false};
    core::CurrentDevice currentDevice;
    discovery::DeviceList devices;
    discovery::DeviceCollector collector(devices, currentDevice);
    discovery::UdpWire wire;
    // The shell is built before the transport and is one of its links, so the shell's rediscover
    // callback reaches the transport through this pointer. Until the transport exists below, the
    // pointer is null and the callback does nothing.
    discovery::Transport* transportSeen = nullptr;
    shared::ConsoleShell shell(shared::ConsoleShellLinks{stdout, options.json, currentDevice,
                                                         [adapter](const std::string& address) {
                                                             return netprep::IsInAdapterSubnet(
                                                                 adapter, address);
                                                         },
                                                         [&transportSeen] {
                                                             if (transportSeen != nullptr) {
                                                                 transportSeen->BroadcastDiscover();
                                                             }
                                                         }});
    // The adapter lambda ties every send to the chosen interface, and each transport diagnostic
    // goes to stderr as one line.
    discovery::Transport transport(
        wire, platform::SystemClock(), collector, &shell, [adapter] { return adapter; },
        [](const std::string& line) { PrintDiagnosticLine(line); });
    transportSeen = &transport;
    // The collector checks device addresses against the chosen adapter's subnet with the same test
    // the shell uses.
    collector.SetSubnetCheck([adapter](const std::string& address) {
        return netprep::IsInAdapterSubnet(adapter, address);
    });
    shared::PreparationDiscovery preparationDiscovery(transport, devices);
    netprep::SystemNetwork network;
    netprep::Preparation preparation(netprep::PreparationLinks{
        shell, platform::SystemClock(), preparationDiscovery, currentDevice, network,
        netprep::DhcpServerStarter(platform::SystemClock()), [&switchedToStatic](long /*index*/) {
            netprep::MarkRepairPending(); // as the program does
            switchedToStatic = true;
        }});
    // When the WDLP sockets cannot be opened, the command returns before the preparation has
    // started, so there is nothing to tear down.
    if (const platform::SysStatus opened = wire.Open(discovery::UdpWire::Sockets::ReceiveAndSend);
        !opened) {
        return SocketFailure("opening the WDLP sockets", opened);
    }

    // Preparation starts before the start time is taken, so the --timeout counts from here.
    preparation.Start(adapter);
    const auto started = SteadyClock::now();
    // Fractional seconds are converted to the steady clock's ticks, so --timeout 2.5 gives 2.5 s.
    // Without a timeout the limit stays empty and the loop never times out.
    const std::optional<SteadyClock::duration> limit =
        options.timeoutSeconds > 0
            ? std::optional(std::chrono::duration_cast<SteadyClock::duration>(
                  std::chrono::duration<double>(options.timeoutSeconds)))
            : std::nullopt;
    bool timedOut = false;
    // Each turn waits up to kSignalPoll for SIGINT or SIGTERM, then ends the loop if the
    // preparation has stopped by itself, then checks the limit.
    for (;;) {
        if (WaitForTerminationSignal(signals, kSignalPoll)) {
            break;
        }
        if (!preparation.Running()) {
            break;
        }
        // The limit applies only until the shell reaches the device page; after that, only a
        // signal or the end of the preparation stops the run.
        if (limit && !shell.PageReached() && SteadyClock::now() - started >= *limit) {
            std::fprintf(stderr, "zelkorctl: no device page within %g s\n", options.timeoutSeconds);
            timedOut = true;
            break;
        }
    }

    // Disconnect is requested after every kind of loop end, including a timeout or a preparation
    // that already ended.
    preparation.RequestState(core::PrepState::Disconnect);
    if (!shell.WaitForEnd(kDisconnectLimit)) {
        std::fprintf(stderr, "zelkorctl: Disconnect did not end in time; abandoning the run\n");
    }
    // Abandon and then Stop run whether or not Disconnect ended within kDisconnectLimit.
    preparation.Abandon();
    transport.Stop();
    // Only an adapter that the preparation switched to static is repaired, and this happens even
    // when Disconnect was abandoned.
    if (switchedToStatic) {
        netprep::RepairAdapter(static_cast<std::uint32_t>(adapter));
    }
    // A signal or the preparation's own end gives 0; only the --timeout gives 1.
    return timedOut ? kExitFailed : kExitOk;
}

} // namespace

void AddConnectCommand(CLI::App& app, int& exitCode) {
    auto* connect = app.add_subcommand(
        "connect",
        "Prepare the adapter for a device and find it, as the program's Connect does: each "
        "status is printed as a line, then the device's address and page URL; SIGINT or SIGTERM "
        "(Ctrl+C) runs Disconnect and gives the adapter back. Exit codes: 0 ended by a signal; 1 "
        "no device page within --timeout; 3 no network-administration rights; 4 no such "
        "adapter; 5 the WDLP port is held by another program (the program running); 6 not "
        "configured");
    // The shared_ptr keeps the options alive after this function returns. The callback also
    // captures exitCode by reference, so the caller's variable must outlive the parse.
    auto options = std::make_shared<Options>();
    AddAdapterOption(*connect, options->adapter,
                     "interface name or kernel index (default: ADAPTER, else the only adapter "
                     "backed by hardware)");
    connect->add_flag("--json", options->json, "one JSON object per event");
    connect
        ->add_option("--timeout", options->timeoutSeconds,
                     "end with exit code 1 when no device page was reached within S seconds")
        ->check(CLI::NonNegativeNumber)
        ->type_name("S");
    connect->callback([options, &exitCode] { exitCode = Connect(*options); });
}

} // namespace ctl
