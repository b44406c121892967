// The machine's network interfaces and their IPv4 addresses, as the kernel
// lists them. Addresses are host-order 32-bit numbers.
#pragma once

#include <cstdint>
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

// "a.b.c.d" <-> host-order number. Parsing accepts exactly four decimal parts 0..255.
std::string FormatIpv4(std::uint32_t address);
std::optional<std::uint32_t> ParseIpv4(const std::string& text);

} // namespace platform
