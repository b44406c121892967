// A DHCP client that sends one crafted request and prints every reply that
// comes back within a time, on port 68 and (for relayed requests) port 67:
//   dhcp_probe IF MAC TYPE [giaddr=A] [requested=A] [server=A] [wait=MS]
// prints "reply port=P length=N type=T yiaddr=A" per reply.
//   dhcp_probe reflect IF ADDRESS
// passes every reply broadcast to port 67 on IF on to ADDRESS port 67, for a
// relay agent whose socket is bound to its own address and so never hears a
// broadcast (the benchmark's load generator), until it is ended.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int Listen(const char* interface, std::uint16_t port, std::uint32_t address = INADDR_ANY) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface,
                     static_cast<socklen_t>(std::strlen(interface))) != 0) {
        std::perror("SO_BINDTODEVICE");
        std::exit(2);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("bind");
        std::exit(2);
    }
    return fd;
}

void PutAddress(std::vector<std::uint8_t>& packet, std::uint8_t code, const char* text) {
    in_addr address{};
    inet_aton(text, &address);
    packet.insert(packet.end(), {code, 4});
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.s_addr);
    packet.insert(packet.end(), bytes, bytes + 4);
}

} // namespace

int Reflect(const char* interface, const char* to) {
    // Bound to the broadcast address, it leaves the relay agent's own port free.
    const int fd = Listen(interface, 67, INADDR_BROADCAST);
    const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    relay.sin_port = htons(67);
    inet_aton(to, &relay.sin_addr);
    std::uint8_t datagram[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, datagram, sizeof datagram, 0);
        if (n < 0)
            return 1;
        if (n > 0 && datagram[0] == 2)
            ::sendto(out, datagram, static_cast<std::size_t>(n), 0,
                     reinterpret_cast<sockaddr*>(&relay), sizeof relay);
    }
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "reflect")
        return Reflect(argv[2], argv[3]);
    if (argc < 4) {
        std::fprintf(stderr, "usage: dhcp_probe IF MAC TYPE [giaddr=A] [requested=A] [server=A] "
                             "[wait=MS]\n");
        return 2;
    }
    std::vector<std::uint8_t> packet(240, 0);
    packet[0] = 1;
    packet[1] = 1;
    packet[2] = 6;
    packet[4] = 0x5A;
    packet[7] = 0xA5;
    unsigned mac[6] = {};
    std::sscanf(argv[2], "%x:%x:%x:%x:%x:%x", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4], &mac[5]);
    for (int i = 0; i < 6; ++i)
        packet[28 + i] = static_cast<std::uint8_t>(mac[i]);
    const std::uint8_t cookie[] = {99, 130, 83, 99};
    std::memcpy(&packet[236], cookie, 4);
    packet.insert(packet.end(), {53, 1, static_cast<std::uint8_t>(std::atoi(argv[3]))});
    int waitMs = 1500;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = arg.substr(arg.find('=') + 1);
        if (arg.rfind("giaddr=", 0) == 0) {
            in_addr address{};
            inet_aton(value.c_str(), &address);
            std::memcpy(&packet[24], &address.s_addr, 4);
        } else if (arg.rfind("requested=", 0) == 0) {
            PutAddress(packet, 50, value.c_str());
        } else if (arg.rfind("server=", 0) == 0) {
            PutAddress(packet, 54, value.c_str());
        } else if (arg.rfind("wait=", 0) == 0) {
            waitMs = std::atoi(value.c_str());
        }
    }
    packet.push_back(255);

    const int client = Listen(argv[1], 68);
    const int relay = Listen(argv[1], 67);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(67);
    server.sin_addr.s_addr = INADDR_BROADCAST;
    if (::sendto(client, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&server),
                 sizeof server) < 0) {
        std::perror("sendto");
        return 2;
    }
    pollfd fds[] = {{client, POLLIN, 0}, {relay, POLLIN, 0}};
    std::uint8_t reply[8192];
    while (::poll(fds, 2, waitMs) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const ssize_t n = ::recv(fds[i].fd, reply, sizeof reply, 0);
            if (n < 244 || reply[0] != 2)
                continue; // our own request, heard on port 67
            char yiaddr[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, reply + 16, yiaddr, sizeof yiaddr);
            std::printf("reply port=%d length=%zd type=%d yiaddr=%s\n", i == 0 ? 68 : 67, n,
                        reply[242], yiaddr);
        }
    }
    return 0;
}
