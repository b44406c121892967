// adapters, ping and check-network: the adapter side of the program from the
// command line.
#include "app/ctl/commands.h"
#include "app/ctl/exit_codes.h"
#include "app/ctl/table.h"
#include "netprep/adapters.h"
#include "netprep/repair.h"
#include "platform/netif.h"
#include "platform/privileges.h"
#include "settings/settings.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ctl {
namespace {

// Pairs an adapter record with the kernel's link record of the same index; both are borrowed, so a
// view is valid only while the lists in ListAdapters live.
struct AdapterView {
    const netprep::AdapterRecord& adapter;
    const platform::LinkRecord* link; // nullptr when the kernel no longer lists it
    bool hasAddress() const { return adapter.address != "0.0.0.0" && !adapter.address.empty(); }
    bool adminUp() const { return link != nullptr && link->adminUp; }
};

std::string AddressWithPrefix(const AdapterView& view) {
    if (!view.hasAddress()) {
        return "-";
    }
    const int prefix = PrefixLength(view.adapter.mask);
    return prefix < 0 ? view.adapter.address + "/" + view.adapter.mask
                      : view.adapter.address + "/" + std::to_string(prefix);
}

// A switched-off adapter has no address to lease: its DHCP flag says nothing.
const char* DhcpText(const AdapterView& view) {
    // An adapter whose link is unknown counts as switched off here too.
    if (!view.adminUp()) {
        return "-";
    }
    return view.adapter.dhcpEnabled ? "yes" : "no";
}

nlohmann::json JsonLine(const AdapterView& view) {
    const netprep::AdapterRecord& adapter = view.adapter;
    const int prefix = PrefixLength(adapter.mask);
    // Turns absent fields into JSON null instead of placeholders such as "-".
    const auto orNull = [](bool present, nlohmann::json value) {
        return present ? std::move(value) : nlohmann::json(nullptr);
    };
    // Every key is always present, so a reader can rely on the object's shape.
    return {{"index", adapter.index},
            {"description", adapter.description},
            {"address", orNull(view.hasAddress(), adapter.address)},
            {"prefix", orNull(view.hasAddress() && prefix >= 0, prefix)},
            {"mask", orNull(view.hasAddress(), adapter.mask)},
            {"gateway", orNull(!adapter.gateway.empty(), adapter.gateway)},
            {"dhcp", orNull(view.adminUp(), adapter.dhcpEnabled)},
            {"link", view.link != nullptr ? LinkWord(*view.link) : "unknown"},
            // The number the preparation machine reads: 5 up, 0 cable out, -1 unknown.
            {"link_state", static_cast<int>(view.link != nullptr ? netprep::MapLinkState(*view.link)
                                                                 : netprep::LinkState::Unknown)}};
}

int ListAdapters(bool json, bool all) {
    netprep::AdapterListing listing;
    // Naming the stored adapter keeps it in the list even when it is virtual; --all adds every
    // virtual one.
    listing.named = settings::ConfiguredAdapter();
    listing.virtualToo = all;
    const auto adapters = netprep::ReadAdapterList(listing);
    const auto links = platform::ReadLinks();
    // If either list cannot be read, the command ends before anything is printed on stdout.
    if (!adapters || !links) {
        std::fprintf(stderr, "zelkorctl: the adapter list cannot be read\n");
        return kExitFailed;
    }
    std::vector<AdapterView> views;
    for (const netprep::AdapterRecord& adapter : *adapters) {
        const platform::LinkRecord* link = nullptr;
        // There is no break: should two links share an index, the last one wins, and no match
        // leaves link null.
        for (const platform::LinkRecord& known : *links) {
            if (static_cast<long>(known.index) == adapter.index) {
                link = &known;
            }
        }
        views.push_back(AdapterView{adapter, link});
    }
    if (json) {
        // dump(-1) keeps each object on one line, so the output is one JSON document per line; the
        // replace handler substitutes invalid UTF-8 instead of throwing.
        for (const AdapterView& view : views) {
            // Model names come from outside: never let a stray byte end the listing.
            std::printf("%s\n", JsonLine(view)
                                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                    .c_str());
        }
        return kExitOk;
    }
    // The adapter's name last and whole: model names can be long.
    std::printf("%-6s %-11s %-19s %-16s %-5s %s\n", "INDEX", "LINK", "ADDRESS", "GATEWAY", "DHCP",
                "ADAPTER");
    for (const AdapterView& view : views) {
        const netprep::AdapterRecord& adapter = view.adapter;
        // The index is a long, hence %ld; the column widths match the header line.
        std::printf("%-6ld %-11s %-19s %-16s %-5s %s\n", adapter.index,
                    view.link != nullptr ? LinkWord(*view.link) : "unknown",
                    AddressWithPrefix(view).c_str(),
                    adapter.gateway.empty() ? "-" : adapter.gateway.c_str(), DhcpText(view),
                    PrintableText(adapter.description).c_str());
    }
    return kExitOk;
}

int Ping(const std::string& address, long gatewayOf) {
    // A non-zero --gateway-of takes precedence, and any address given is then ignored.
    if (gatewayOf != 0) {
        // An unknown adapter index exits with the same code as a malformed address.
        if (!netprep::AdapterExists(gatewayOf)) {
            std::fprintf(stderr, "zelkorctl: no adapter with index %ld\n", gatewayOf);
            return kExitBadAddress;
        }
        const bool answered = netprep::PingDefaultGateway(gatewayOf);
        std::printf("%s\n", answered ? "gateway answered" : "gateway did not answer");
        return answered ? kExitOk : kExitFailed;
    }
    // Text that ParseIpv4 rejects never reaches PingHost.
    if (!platform::ParseIpv4(address)) {
        std::fprintf(stderr, "zelkorctl: \"%s\" is no IPv4 address\n", address.c_str());
        return kExitBadAddress;
    }
    const std::optional<int> attempt = netprep::PingHost(address);
    // An empty result means none of the kPingTries requests was answered; otherwise it holds the
    // number of the answered one.
    if (!attempt) {
        std::printf("%s: no answer to %d requests\n", address.c_str(), netprep::kPingTries);
        return kExitFailed;
    }
    std::printf("%s: answered request %d\n", address.c_str(), *attempt);
    return kExitOk;
}

int CheckNetwork() {
    // A missing ShutDownIncorrect reads as 0, so there is then nothing to repair.
    if (settings::ReadIniInt(settings::kGeneral, settings::kShutDownIncorrectKey, 0) == 0) {
        std::printf("nothing to repair\n");
        return kExitOk;
    }
    // The rights are checked before anything is touched, so this exit leaves the setting as it was
    // for a later run.
    if (!platform::HasNetworkAdminRights()) {
        std::fprintf(stderr, "zelkorctl: the adapter repair needs network-administration rights; "
                             "it stays pending\n");
        return kExitNoRights;
    }
    const std::uint32_t index = netprep::AdapterToRepair();
    netprep::RepairAdapter(index);
    std::printf("adapter %u given back to automatic addressing\n", index);
    return kExitOk;
}

} // namespace

void AddAdapterCommands(CLI::App& app, int& exitCode) {
    // What the options store, owned by the callbacks that read it.
    struct Options {
        bool json = false;
        bool all = false;
        std::string address;
        long gatewayOf = 0;
    };
    // The options sit on the heap, shared by the callbacks, because CLI11 writes into them during
    // parsing, after this function has returned.
    auto options = std::make_shared<Options>();
    auto* adapters = app.add_subcommand(
        "adapters", "List the network adapters a device can be cabled to: those backed by "
                    "hardware (USB Ethernet adapters too) and the one stored as ADAPTER, also "
                    "when it is virtual; link state (up, no-carrier, down = switched off), "
                    "address/prefix, gateway, whether the address is automatic (DHCP); \"-\" "
                    "where there is none");
    // --json and --all apply only to adapters; ping uses address and gatewayOf from the same
    // struct.
    adapters->add_flag("--json", options->json,
                       "One JSON object per adapter and line; absent values are null");
    adapters->add_flag("--all", options->all,
                       "Virtual interfaces too (bridges, veth pairs, tun/tap, dummy, ifb), which "
                       "the program's lists leave out unless ADAPTER or --adapter names one");
    adapters->callback(
        [options, &exitCode] { exitCode = ListAdapters(options->json, options->all); });

    auto* ping = app.add_subcommand(
        "ping", "Send up to 3 ICMP echo requests (1000 ms each) and tell which was answered");
    ping->add_option("address", options->address, "IPv4 address to ping");
    // 0 doubles as not given, so the adapter with index 0 cannot be chosen this way.
    ping->add_option("--gateway-of", options->gatewayOf,
                     "Ping the default gateway of this adapter instead, as Connect does "
                     "(an adapter already on the static 169.254.1.1 is not pinged)");
    ping->callback([options, &exitCode] {
        // Giving neither an address nor an adapter is a usage error, reported before any ping is
        // sent.
        if (options->address.empty() && options->gatewayOf == 0) {
            std::fprintf(stderr, "zelkorctl ping: give an ADDRESS or --gateway-of ADAPTER (see "
                                 "zelkorctl ping --help)\n");
            exitCode = kExitUsage;
            return;
        }
        exitCode = Ping(options->address, options->gatewayOf);
    });

    auto* check = app.add_subcommand(
        "check-network",
        "Give the adapter back to automatic addressing when a run ended while it was switched "
        "to the direct-link address (ShutDownIncorrect = 1), as -CHECK_NETWORK does");
    // exitCode is captured by reference, so the caller's variable must outlive parsing and the
    // callbacks.
    check->callback([&exitCode] { exitCode = CheckNetwork(); });
}

} // namespace ctl
