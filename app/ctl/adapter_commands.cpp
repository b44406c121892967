// adapters, ping and check-network: the adapter side of the program from the
// command line.
#include "app/ctl/commands.h"
#include "app/ctl/exit_codes.h"
#include "netprep/adapters.h"
#include "netprep/repair.h"
#include "platform/netif.h"
#include "platform/privileges.h"
#include "settings/settings.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ctl {
namespace {

const char* LinkText(int state) {
    switch (state) {
    case netprep::kLinkOperational:
        return "up";
    case netprep::kLinkCableOut:
        return "cable out";
    case netprep::kLinkUnknown:
        return "unknown";
    default:
        return "connecting";
    }
}

int ListAdapters(bool json) {
    const auto adapters = netprep::ReadAdapterList();
    if (!adapters) {
        std::fprintf(stderr, "zelkorctl: the adapter list cannot be read\n");
        return kExitFailed;
    }
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const netprep::AdapterRecord& adapter : *adapters) {
            list.push_back({{"index", adapter.index},
                            {"description", adapter.description},
                            {"address", adapter.address},
                            {"mask", adapter.mask},
                            {"gateway", adapter.gateway},
                            {"dhcp", adapter.dhcpEnabled},
                            {"link", netprep::GetLinkState(adapter.index)}});
        }
        // Model names come from outside: never let a stray byte end the listing.
        std::printf("%s\n",
                    list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return kExitOk;
    }
    std::printf("%-6s %-28s %-16s %-16s %-16s %-5s %s\n", "INDEX", "DESCRIPTION", "ADDRESS", "MASK",
                "GATEWAY", "DHCP", "LINK");
    for (const netprep::AdapterRecord& adapter : *adapters) {
        const int link = netprep::GetLinkState(adapter.index);
        std::printf("%-6ld %-28s %-16s %-16s %-16s %-5s %d (%s)\n", adapter.index,
                    adapter.description.c_str(), adapter.address.c_str(), adapter.mask.c_str(),
                    adapter.gateway.empty() ? "-" : adapter.gateway.c_str(),
                    adapter.dhcpEnabled ? "yes" : "no", link, LinkText(link));
    }
    return kExitOk;
}

int Ping(const std::string& address, long gatewayOf) {
    if (gatewayOf != 0) {
        if (!netprep::AdapterExists(gatewayOf)) {
            std::fprintf(stderr, "zelkorctl: no adapter with index %ld\n", gatewayOf);
            return kExitBadAddress;
        }
        const bool answered = netprep::PingDefaultGateway(gatewayOf);
        std::printf("\n%s\n", answered ? "gateway answered" : "gateway did not answer");
        return answered ? kExitOk : kExitFailed;
    }
    if (!platform::ParseIpv4(address)) {
        std::fprintf(stderr, "zelkorctl: \"%s\" is no IPv4 address\n", address.c_str());
        return kExitBadAddress;
    }
    const std::optional<int> attempt = netprep::PingHost(address);
    if (!attempt) {
        std::printf("%s: no answer to %d requests\n", address.c_str(), netprep::kPingTries);
        return kExitFailed;
    }
    std::printf("%s: answered request %d\n", address.c_str(), *attempt);
    return kExitOk;
}

int CheckNetwork() {
    if (settings::ReadIniInt(settings::kGeneral, settings::kShutDownIncorrectKey, 0) == 0) {
        std::printf("nothing to repair\n");
        return kExitOk;
    }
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
    auto* adapters = app.add_subcommand(
        "adapters", "List the network adapters a device can be cabled to, with their "
                    "address, mask, gateway, DHCP flag and link state (5 up, 0 cable out)");
    static bool json = false;
    adapters->add_flag("--json", json, "Print the list as JSON");
    adapters->callback([&exitCode] { exitCode = ListAdapters(json); });

    auto* ping = app.add_subcommand(
        "ping", "Send up to 3 ICMP echo requests (1000 ms each) and tell which was answered");
    static std::string address;
    static long gatewayOf = 0;
    ping->add_option("address", address, "IPv4 address to ping");
    ping->add_option("--gateway-of", gatewayOf,
                     "Ping the default gateway of this adapter instead, as Connect does "
                     "(an adapter whose gateway is its own address is not pinged)");
    ping->callback([&exitCode, ping] {
        if (address.empty() && gatewayOf == 0) {
            std::fprintf(stderr, "zelkorctl ping: give an ADDRESS or --gateway-of ADAPTER\n%s",
                         ping->help().c_str());
            exitCode = kExitUsage;
            return;
        }
        exitCode = Ping(address, gatewayOf);
    });

    auto* check = app.add_subcommand(
        "check-network",
        "Give the adapter back to automatic addressing when a run ended while it was switched "
        "to the direct-link address (ShutDownIncorrect = 1), as -CHECK_NETWORK does");
    check->callback([&exitCode] { exitCode = CheckNetwork(); });
}

} // namespace ctl
