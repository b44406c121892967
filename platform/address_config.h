// Switching an interface between one fixed IPv4 set-up and automatic
// addressing, with the tools the system runs: NetworkManager when it manages
// the interface, iproute2 otherwise. Every call blocks until the tools end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The address alone: no default route. A default route on the cable would
// take the laptop's other traffic (internet, DNS) away from its own network.
struct StaticIpv4 {
    std::uint32_t address = 0;
    int prefixLength = 24;
    // A default route via this gateway on the interface that earlier versions
    // added (whatever its metric) is removed by the undo; 0: none looked for.
    std::uint32_t oldGateway = 0;
};

// One tool run that changes something: its program path (or bare name when
// it is not installed) and command line, whether it started, its exit code.
// A run with a note only says something about the switch without a tool.
struct ToolRun {
    std::string path;
    std::string commandLine;
    bool started = false;
    int exitCode = -1;
    std::string note;
};
using ToolReport = std::function<void(const ToolRun&)>;

enum class AddressBackend { NetworkManager, Iproute2, NetworkManagerUnreachable };

// NetworkManager when it runs and manages the interface, else iproute2.
// Unreachable: nmcli fails while a NetworkManager runs in our network
// namespace (and its record does not say the interface is unmanaged); the
// interface is then left alone, as iproute2 would fight the daemon over it.
AddressBackend ChooseAddressBackend(const std::string& interfaceName);

// NetworkManager: an unsaved profile of our own holding the set-up, activated
// on the interface (the technician's profiles are never edited), with no
// gateway and never the default route. iproute2: the address is added.
void ApplyStaticIpv4(const std::string& interfaceName, const StaticIpv4& setup,
                     const ToolReport& report);

// Undoes ApplyStaticIpv4, also when the run that applied it was killed:
// NetworkManager: our profile is deleted and the daemon re-activates the
// interface's own autoconnect profile; only when none comes up within a few
// seconds (and the interface has carrier) is the saved profile used last
// activated by its UUID. No run adds a saved profile. iproute2: the address, and an
// old version's default route via oldGateway, are removed where present (nothing
// else is touched), then the system's DHCP client is started.
void RestoreAutomaticIpv4(const std::string& interfaceName, const StaticIpv4& setup,
                          const ToolReport& report);

// The name of the profile we add for an interface.
std::string OwnProfileName(const std::string& interfaceName);

} // namespace platform
