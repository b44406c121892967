/*
 * Reads the kernel's interface address list through getifaddrs in two shapes: one record per IPv4
 * address, or one entry per interface that gathers its addresses and is sorted by index. It also
 * converts between dotted-quad text and host-order numbers, and picks the address an adapter is
 * known by from rtnetlink address records. Each reader frees the getifaddrs list before it
 * returns, and returns an empty list when getifaddrs fails.
 */
#include "platform/netif.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {
namespace {

// Gives 0 for a null pointer or a non-IPv4 family, so an entry with no netmask yields mask 0.
std::uint32_t HostOrder(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) {
        return 0;
    }
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

} // namespace

std::vector<LocalAddress> LocalIpv4Addresses() {
    std::vector<LocalAddress> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        LocalAddress local;
        // if_nametoindex gives 0 when the name no longer resolves.
        local.interfaceIndex = ::if_nametoindex(entry->ifa_name);
        local.interfaceName = entry->ifa_name;
        local.ipv4.address = HostOrder(entry->ifa_addr);
        local.ipv4.mask = HostOrder(entry->ifa_netmask);
        addresses.push_back(std::move(local));
    }
    ::freeifaddrs(list);
    return addresses;
}

std::vector<NetworkInterface> ListInterfaces() {
    std::vector<NetworkInterface> interfaces;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return interfaces;
    }
    // Looks up an entry by name and appends one when the name is new. The returned reference is
    // used only until the next call, because emplace_back may move the elements.
    const auto find = [&](const std::string& name) -> NetworkInterface& {
        for (NetworkInterface& known : interfaces) {
            if (known.name == name) {
                return known;
            }
        }
        interfaces.emplace_back();
        interfaces.back().name = name;
        interfaces.back().index = ::if_nametoindex(name.c_str());
        return interfaces.back();
    };
    // getifaddrs lists one interface several times, once per address or family. The flags are
    // rewritten on each entry, and an interface that has no IPv4 entry still gets an item.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        NetworkInterface& item = find(entry->ifa_name);
        item.up = (entry->ifa_flags & IFF_UP) != 0;
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            item.ipv4.push_back({HostOrder(entry->ifa_addr), HostOrder(entry->ifa_netmask)});
        }
    }
    ::freeifaddrs(list);
    std::sort(
        interfaces.begin(), interfaces.end(),
        [](const NetworkInterface& a, const NetworkInterface& b) { return a.index < b.index; });
    return interfaces;
}

std::string FormatIpv4(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<std::uint32_t> ParseIpv4(const std::string& text) {
    std::uint32_t result = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                return std::nullopt;
            }
            ++pos;
        }
        std::uint32_t value = 0;
        std::size_t digits = 0;
        // Stopping at four digits keeps value from overflowing on a long run. The fourth digit
        // then fails the digits > 3 test below.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        // Refuses "256", "1234" and empty parts, but accepts leading zeros: "010" reads as 10.
        if (digits == 0 || digits > 3 || value > 255) {
            return std::nullopt;
        }
        result = (result << 8) | value;
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    return result;
}

// Returns the first permanent record of the index as soon as it is seen. Otherwise it returns the
// earliest non-permanent one in list order.
std::optional<AddressRecord> AdapterAddress(const std::vector<AddressRecord>& records,
                                            unsigned index) {
    std::optional<AddressRecord> first;
    for (const AddressRecord& record : records) {
        if (record.index != index) {
            continue;
        }
        if (record.permanent) {
            return record;
        }
        if (!first) {
            first = record;
        }
    }
    return first;
}

std::optional<AddressRecord> AdapterAddress(unsigned index) {
    const auto records = ReadIpv4AddressRecords();
    if (!records) {
        return std::nullopt;
    }
    return AdapterAddress(*records, index);
}

} // namespace platform
