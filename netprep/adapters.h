// Adapter lookups, probes and address switching: what the shell and the
// preparation machine need of the network adapter cabled to the device.
// Every call blocks and keeps no state of its own.
//
// Adapters are the interfaces with Ethernet framing (wired, Wi-Fi, veth,
// bridges), loopback excluded, in the order of their index; the index is the
// kernel's interface index. Tunnels, PPP and the like cannot be cabled to a
// device and are left out. An adapter asked for by its index is found whatever
// backs it; the lists (the configuration dialog's, `zelkorctl adapters`, the
// only adapter Connect takes by itself) show only those backed by hardware and
// the one the settings or the command line name: a laptop with containers or
// virtual machines has bridges, veth pairs and the like that no cable reaches.
#pragma once

#include "netprep/link_state.h"

#include "platform/netif.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace netprep {

inline constexpr std::size_t kFriendlyNameCapacity = 260; // bytes, terminator included
inline constexpr std::size_t kAddressCapacity = 32;       // bytes, terminator included
inline constexpr int kHttpConnectTimeoutMs = 3000;
inline constexpr int kPingTries = 3;
inline constexpr int kPingTimeoutMs = 1000;

// The static direct-link set-up.
inline constexpr const char* kStaticAddress = "169.254.1.1";
inline constexpr const char* kStaticMask = "255.255.255.0";

struct AdapterRecord {
    long index = 0;
    std::string description;  // interface name, with the model where the system knows it
    std::string address;      // first fixed IPv4 address, else the first leased one;
                              // "0.0.0.0" when it has none
    std::string mask;         // its mask, "0.0.0.0" when it has none
    std::string gateway;      // default gateway of this adapter, "" when it has none
    bool dhcpEnabled = false; // no fixed (permanent) IPv4 address
};

// Which interfaces a list of adapters shows.
struct AdapterListing {
    long named = -1;         // listed even when virtual: ADAPTER, or the one given by hand
    bool virtualToo = false; // every adapter, virtual ones too
    std::string netClassRoot = platform::kNetClassRoot; // where hardware is recognised
};

// The listing rule: an adapter backed by hardware, the named one, or any with virtualToo.
bool IsListedAdapter(const platform::LinkRecord& link, bool hardware,
                     const AdapterListing& listing);

// The adapters the listing shows, in system order; nullopt when the list cannot be read.
std::optional<std::vector<AdapterRecord>> ReadAdapterList(const AdapterListing& listing = {});

// The link state of the adapter.
LinkState GetLinkState(long index);
// A link's operational state, carrier (-1 unknown) and flags as a link state.
LinkState MapLinkState(const platform::LinkRecord& link);

// True when the device's address accepts a TCP connection on port within
// kHttpConnectTimeoutMs; an address of fewer than 4 characters gives false at once.
bool ProbeDeviceHttp(const std::string& address, std::uint16_t port);
// The number of the echo request that was answered (1 to 3); nullopt when none was.
std::optional<int> PingHost(const std::string& address);
// True when the adapter is on the static direct-link set-up already: the
// fixed address 169.254.1.1 (no gateway), or a gateway that is its own
// address (an earlier version's set-up).
bool IsPrepared(const AdapterRecord& adapter);
// True when the adapter's default gateway answers a ping. A prepared adapter
// is not pinged.
bool PingDefaultGateway(long index);

// 169.254.1.1/255.255.255.0 and no default route (one an earlier version
// added is removed by SetAdapterDhcp).
void SetAdapterStatic(const std::string& name);
// Back to automatic addressing, undoing SetAdapterStatic (also one of a killed run).
void SetAdapterDhcp(const std::string& name);

// The connection name the address tools expect (the interface name); nullopt
// when no such adapter exists or the list cannot be read (traced).
std::optional<std::string> AdapterConnectionName(std::uint32_t index);
// The adapter's record (address, mask, gateway, DHCP flag); nullopt when it
// does not exist or the list cannot be read.
std::optional<AdapterRecord> FindAdapterRecord(long index);
// Calls add for each adapter the listing shows, in system order; false when
// the list cannot be read.
using AddAdapterItem = std::function<void(long index, const std::string& description)>;
bool FillAdapterList(const AdapterListing& listing, const AddAdapterItem& add);
// True when an adapter with that index exists (virtual ones too).
bool AdapterExists(long index);
// The index of the only adapter the listing shows (by default: the only one
// backed by hardware), or -1 when there are none or several.
long SoleAdapterIndex(const AdapterListing& listing = {});
// True when address lies in the subnet of the adapter's address.
bool IsInAdapterSubnet(long index, const std::string& address);
// (address XOR adapterAddress) AND mask == 0 on dotted texts; an address text
// that is no address is in no subnet.
bool IsInSubnet(const std::string& address, const std::string& adapterAddress,
                const std::string& mask);

} // namespace netprep
