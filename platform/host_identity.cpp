/*
 * Reads an interface's hardware address through an ioctl on a short-lived datagram socket, and
 * derives a short computer name from the host name.
 */
#include "platform/host_identity.h"

#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::vector<std::uint8_t> InterfaceHardwareAddress(unsigned interfaceIndex) {
    char name[IF_NAMESIZE] = {};
    // SIOCGIFHWADDR takes a name, not an index; an index that is gone gives an empty result.
    if (::if_indextoname(interfaceIndex, name) == nullptr) {
        return {};
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    ifreq request{};
    // At most IF_NAMESIZE - 1 bytes are copied into the zeroed request, so the name stays
    // terminated.
    std::memcpy(request.ifr_name, name, sizeof request.ifr_name - 1);
    const bool ok = ::ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    ::close(fd);
    if (!ok) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.ifr_hwaddr.sa_data);
    // Six bytes are taken whatever the hardware type, the size of an Ethernet address.
    std::vector<std::uint8_t> address(bytes, bytes + 6);
    bool allZero = true;
    for (const std::uint8_t b : address) {
        allZero = allZero && b == 0;
    }
    if (allZero) {
        return {}; // loopback and tunnels have no hardware address
    }
    return address;
}

std::string ComputerName() {
    char host[256] = {};
    // size - 1 leaves a zero at the end even when the name is cut short.
    if (::gethostname(host, sizeof host - 1) != 0) {
        return {};
    }
    std::string name(host);
    // Without a dot find returns npos and the whole name stays: "build01.lan" gives "build01".
    name = name.substr(0, name.find('.'));
    if (name.size() > 15) {
        name.resize(15);
    }
    return name;
}

} // namespace platform
