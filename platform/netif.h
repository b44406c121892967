// The machine's network interfaces and their IPv4 addresses, as the kernel
// lists them. Addresses are host-order 32-bit numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Ipv4Assignment {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
};

struct NetworkInterface {
    unsigned index = 0; // kernel interface index: the adapter index of the settings file
    std::string name;
    bool up = false;
    bool loopback = false;
    std::vector<Ipv4Assignment> ipv4; // in the order the kernel lists them
};

// Every interface, ordered by index.
std::vector<NetworkInterface> ListInterfaces();

struct LocalAddress {
    unsigned interfaceIndex = 0;
    std::string interfaceName;
    Ipv4Assignment ipv4;
};

// Every IPv4 address of every interface, in the order the system lists them.
std::vector<LocalAddress> LocalIpv4Addresses();

// "a.b.c.d" <-> host-order number. Parsing accepts exactly four decimal numbers 0..255.
std::string FormatIpv4(std::uint32_t address);
std::optional<std::uint32_t> ParseIpv4(const std::string& text);

// The kernel's own view through rtnetlink: links with their operational state,
// IPv4 addresses with their lifetimes, and the IPv4 routes of the main table.
// Each read is one dump; nullopt when the kernel could not be asked.

// The operational state of a link (RFC 2863).
enum class OperState { Absent, Unknown, NotPresent, Down, LowerLayerDown, Testing, Dormant, Up };

struct LinkRecord {
    unsigned index = 0;
    std::string name;
    bool ethernet = false; // Ethernet framing: wired, Wi-Fi, veth, bridges
    bool loopback = false;
    bool adminUp = false; // switched on by the administrator
    bool running = false; // the driver says it can carry traffic
    OperState operState = OperState::Absent;
    int carrier = -1; // 1 carrier, 0 none, -1 unknown
};

struct AddressRecord {
    unsigned index = 0;
    std::uint32_t address = 0;
    int prefixLength = 0;
    bool permanent = false; // set by hand (or by us), not leased with a lifetime
};

struct RouteRecord {
    unsigned index = 0; // outgoing interface
    std::uint32_t destination = 0;
    int prefixLength = 0;
    std::uint32_t gateway = 0; // 0: none (on-link)
    std::uint32_t metric = 0;
};

std::optional<std::vector<LinkRecord>> ReadLinks();
std::optional<std::vector<AddressRecord>> ReadIpv4AddressRecords();
// Unicast routes of the main table; a multipath route gives one record per hop.
std::optional<std::vector<RouteRecord>> ReadIpv4Routes();

// The address an adapter is known by, the one rule for the whole program:
// its first fixed (permanent) IPv4 address in kernel order, else its first
// leased one, so a stale lease never hides the static direct-link set-up.
// nullopt when the adapter has no IPv4 address.
std::optional<AddressRecord> AdapterAddress(const std::vector<AddressRecord>& records,
                                            unsigned index);
// The same from the kernel's current list; nullopt also when it cannot be read.
std::optional<AddressRecord> AdapterAddress(unsigned index);

// This machine's own IPv4 addresses, every interface's (loopback too). The
// list is read again only after the kernel announced an address change (a
// subscription read without waiting), or, where no subscription can be made,
// once it is a second old: asking is cheap enough for every received datagram.
// Safe to share between threads.
class OwnAddresses {
  public:
    OwnAddresses() = default;
    ~OwnAddresses();
    OwnAddresses(const OwnAddresses&) = delete;
    OwnAddresses& operator=(const OwnAddresses&) = delete;

    bool Holds(std::uint32_t address);

  private:
    bool ChangeAnnounced();

    std::mutex mutex_;
    bool subscribed_ = false; // tried once, on the first question
    int watch_ = -1;
    bool stale_ = true;
    std::vector<std::uint32_t> addresses_;
    std::chrono::steady_clock::time_point readAt_{};
    std::chrono::steady_clock::time_point retryAt_{};
};

// The mask of a prefix length (24 -> 255.255.255.0).
std::uint32_t PrefixMask(int prefixLength);

// Where the kernel shows each interface's attributes (sysfs).
inline constexpr char kNetClassRoot[] = "/sys/class/net";

// True when the interface is backed by a hardware device (PCI, USB, SDIO, a
// platform device): <root>/<name>/device exists. Bridges, veth, dummy, tun/tap,
// ifb, VLANs and loopback have none. <root>/<name>/ifindex must be index: a
// sysfs mounted in another network namespace shows that namespace's interfaces,
// and one of the same name is not this one.
bool HasHardwareDevice(const std::string& netClassRoot, unsigned index, const std::string& name);

// The model name the device database gives for the interface, or "" (also
// for virtual interfaces).
std::string InterfaceModel(unsigned index, const std::string& name);

} // namespace platform
