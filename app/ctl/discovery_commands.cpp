// zelkorctl discover and zelkorctl command: the program's WDLP transport and
// device list, driven from the command line.
#include "app/ctl/adapter_option.h"
#include "app/ctl/command_support.h"
#include "app/ctl/commands.h"
#include "app/ctl/device_lines.h"
#include "app/ctl/exit_codes.h"
#include "core/current_device.h"
#include "discovery/device_list.h"
#include "discovery/transport.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/netif.h"
#include "settings/settings.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace ctl {
namespace {

using Clock = std::chrono::steady_clock;

// The discover and command subcommands share one Options object, and each reads only its own
// fields.
struct Options {
    std::string adapter;
    // This is the default for --wait, shown in the help; CLI11 limits the value to 0–3600 seconds.
    double waitSeconds = 3;
    // When --count is given, CLI11 requires 1–100000, so 0 comes only from leaving it out.
    std::size_t count = 0; // 0: list all that answer within the wait
    bool json = false;
    bool search = false;
    std::string address;
    std::string action;
};

// The adapter given by name or index, else ADAPTER of the settings file;
// the exit code on failure.
int ChooseAdapter(const std::string& given, long& chosen) {
    // Unlike connect's choice, there is no sole-adapter fallback: a missing ADAPTER gives exit 6,
    // and a configured index that ListInterfaces no longer reports gives exit 4.
    if (given.empty()) {
        const long adapter = settings::ConfiguredAdapter();
        if (adapter == -1) {
            return NotConfigured("", "--adapter");
        }
        for (const platform::NetworkInterface& known : platform::ListInterfaces()) {
            if (static_cast<long>(known.index) == adapter) {
                chosen = adapter;
                return kExitOk;
            }
        }
        std::fprintf(stderr,
                     "zelkorctl: the configured adapter %ld no longer exists; name one "
                     "with --adapter\n",
                     adapter);
        return kExitBadAddress;
    }
    if (const std::optional<long> found = FindInterface(given)) {
        chosen = *found;
        return kExitOk;
    }
    std::fprintf(stderr, "zelkorctl: no adapter \"%s\"\n", given.c_str());
    return kExitBadAddress;
}

// Each line is flushed, so a reading pipe sees every device as soon as it is printed.
void PrintDevice(std::FILE* out, const discovery::DeviceRecord& row, bool json, double elapsedMs) {
    std::fprintf(out, "%s\n", DeviceLine(row, json, elapsedMs).c_str());
    std::fflush(out);
}

// What a WDLP command of the companion talks through: its own wire, device
// list and transport, leaving by the chosen adapter. No window: a voice
// request finds no one.
struct WdlpSession {
    // Members are built in declaration order, so the wire, the list and the collector exist before
    // the transport that refers to them.
    explicit WdlpSession(long adapter)
        : transport(
              wire, platform::SystemClock(), collector, nullptr, [adapter] { return adapter; },
              [](const std::string& line) { PrintDiagnosticLine(line); }) {}
    discovery::UdpWire wire;
    core::CurrentDevice currentDevice;
    discovery::DeviceList devices;
    discovery::DeviceCollector collector{devices, currentDevice};
    // Declared last, the transport is constructed after, and destroyed before, the wire and
    // collector it uses.
    discovery::Transport transport;
};

int RunDiscover(const Options& options) {
    long adapter = -1;
    if (const int chosen = ChooseAdapter(options.adapter, adapter); chosen != kExitOk) {
        return chosen;
    }
    std::FILE* out = stdout;

    WdlpSession session(adapter);
    discovery::UdpWire& wire = session.wire;
    discovery::DeviceList& devices = session.devices;
    discovery::Transport& transport = session.transport;
    if (const platform::SysStatus opened = wire.Open(discovery::UdpWire::Sockets::ReceiveAndSend);
        !opened) {
        return SocketFailure("opening the WDLP sockets", opened);
    }
    // AutoReset: one Set wakes one wait, and a change that arrives while rows are being printed
    // makes the next wait return at once.
    platform::Event changed(platform::Event::Mode::AutoReset);
    devices.SetChangeListener([&changed] { changed.Set(); });
    // OfferSeen is cleared before Start, so only an offer seen in this run ends a --search.
    transport.SetOfferSeen(false);
    transport.SetSearching(options.search);
    transport.Start();

    // The listener refers to this function's event, so it is detached before any return. The
    // transport is stopped before the wire closes.
    const auto stop = [&] {
        transport.Stop();
        devices.SetChangeListener(nullptr);
        wire.Close();
    };

    // --wait 2.5 gives a deadline 2500 ms from now, before the first DISCOVER is sent.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long>(options.waitSeconds * 1000));
    // elapsed_ms counts from the latest DISCOVER; with --search it counts from the run's start
    // until the follow-up broadcast.
    auto sentAt = Clock::now();
    if (!options.search) {
        if (const platform::SysStatus sent = transport.BroadcastDiscover(); !sent) {
            const int code = SocketFailure("sending DISCOVER", sent);
            stop();
            return code;
        }
        sentAt = Clock::now();
    }
    std::set<std::uint64_t> printed;
    const auto enough = [&] { return options.count != 0 && printed.size() >= options.count; };
    // Each turn waits at most 100 ms or the time left, so a reached --count or a passed deadline
    // is noticed even when the list does not change.
    while (Clock::now() < deadline && !enough()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        changed.WaitFor(std::min(left, std::chrono::milliseconds(100)));
        // Searching as the program does while it waits for a device: once one
        // answers the periodic DISCOVER, a fresh one lists them all.
        if (transport.Searching() && transport.OfferSeen()) {
            transport.SetSearching(false);
            transport.SetOfferSeen(false);
            transport.BroadcastDiscover();
            sentAt = Clock::now();
        }
        const double elapsed =
            std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count();
        // Printed ids are kept in a set, so a device is shown once however often the list changes.
        // enough() is checked per row, so --count 2 prints exactly two devices even when three
        // arrive in one turn.
        for (const discovery::DeviceRecord& row : devices.Rows()) {
            if (!enough() && printed.insert(row.id).second) {
                // The header is printed only in table mode, just before the first row.
                if (printed.size() == 1 && !options.json) {
                    std::fprintf(out, "%s\n",
                                 DeviceTableHeader()
                                     .c_str()); // with the first row: no answer leaves stdout empty
                }
                PrintDevice(out, row, options.json, elapsed);
            }
        }
    }
    stop();
    std::fflush(out);
    if (printed.empty()) {
        std::fprintf(stderr, "zelkorctl: no device answered\n");
        return kExitFailed;
    }
    // A --count that was not reached fails: e.g. --count 3 with two answers by the deadline prints
    // "2 of 3" and exits 1.
    if (!enough() && options.count != 0) {
        std::fprintf(stderr, "zelkorctl: %zu of %zu devices answered\n", printed.size(),
                     options.count);
        return kExitFailed;
    }
    return kExitOk;
}

int RunCommand(const Options& options) {
    // The address is checked before the adapter, so a bad address gives exit 4 without reading the
    // settings.
    if (!platform::ParseIpv4(options.address)) {
        std::fprintf(stderr, "zelkorctl: \"%s\" is not an IPv4 address\n", options.address.c_str());
        return kExitBadAddress;
    }
    long adapter = -1;
    if (const int chosen = ChooseAdapter(options.adapter, adapter); chosen != kExitOk) {
        return chosen;
    }
    const discovery::CommandSpec* spec = nullptr;
    // If two entries share a name, the last one wins. ACTION is checked by CLI::IsMember against
    // names built from this same table.
    for (const discovery::CommandSpec& command : discovery::kCommands) {
        if (options.action == command.name) {
            spec = &command;
        }
    }
    if (spec == nullptr) {
        return kExitUsage; // the parser allows only the listed names
    }
    WdlpSession session(adapter);
    // Only a sending socket is opened and the transport is not started: no answer is awaited.
    if (const platform::SysStatus opened = session.wire.Open(discovery::UdpWire::Sockets::SendOnly);
        !opened) {
        return SocketFailure("opening the WDLP socket", opened);
    }
    if (const platform::SysStatus sent =
            session.transport.SendCommand(options.address, spec->code, spec->parameter);
        !sent) {
        return SocketFailure("sending COMMAND", sent);
    }
    // The code is printed in its wire form, as ToWire gives it.
    std::printf("sent %s (code %u, parameter %u) to %s\n", spec->name,
                static_cast<unsigned>(discovery::ToWire(spec->code)), spec->parameter,
                options.address.c_str());
    return kExitOk;
}

} // namespace

void AddDiscoveryCommands(CLI::App& app, int& exitCode) {
    // One Options object serves both subcommands; main requires exactly one subcommand per run.
    auto options = std::make_shared<Options>();

    CLI::App* discover = app.add_subcommand(
        "discover", "Broadcast one DISCOVER and list every device that answers within the "
                    "wait (or until --count answered). Exit code 1 when none answered, or fewer "
                    "than --count.");
    AddAdapterOption(*discover, options->adapter,
                     "Adapter to search on (name or index); default: ADAPTER of dhcpsrv.ini");
    discover->add_option("--wait", options->waitSeconds, "Seconds to listen for answers")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0));
    discover
        ->add_option("--count", options->count,
                     "End as soon as N devices answered instead of waiting the whole --wait")
        ->check(CLI::Range(1, 100000))
        ->type_name("N");
    discover->add_flag("--json", options->json,
                       "One JSON object per device: address, location, serial, type, mac, port, "
                       "elapsed_ms (since the DISCOVER was sent)");
    discover->add_flag("--search", options->search,
                       "Search as the program does while it waits for a device: DISCOVER every "
                       "few seconds until one answers, then list them all");
    discover->callback([options, &exitCode] { exitCode = RunDiscover(*options); });

    CLI::App* command = app.add_subcommand(
        "command", "Send one COMMAND to a device (broadcast, naming the device). Nothing is "
                   "confirmed: a lost datagram goes unnoticed.");
    command->add_option("ADDRESS", options->address, "The device's IPv4 address")->required();
    // The accepted ACTION names come from kCommands, the same list that RunCommand searches.
    std::vector<std::string> names;
    for (const discovery::CommandSpec& spec : discovery::kCommands) {
        names.emplace_back(spec.name);
    }
    command->add_option("ACTION", options->action, "What the device is to do")
        ->required()
        ->check(CLI::IsMember(names));
    AddAdapterOption(*command, options->adapter,
                     "Adapter to send on (name or index); default: ADAPTER of dhcpsrv.ini");
    command->callback([options, &exitCode] { exitCode = RunCommand(*options); });
}

} // namespace ctl
