/*
 * Reachability probes: an ICMP echo through IcmpEcho and a bare TCP connect. Open tries a raw ICMP
 * socket first and falls back to the datagram ICMP kind, and raw_ records which one it got,
 * because that changes how replies are parsed and filtered. Echo works only after a successful
 * Open. Each call sends one request with the next sequence number and waits until the timeout for
 * a matching reply. TcpConnectProbe connects without blocking, waits for writability, and then
 * reads the socket's pending error.
 */
#include "platform/probes.h"
#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Internet checksum: big-endian 16-bit words are summed, an odd last byte is padded with a zero
// low byte, carries are folded back in, and the result is complemented.
std::uint16_t Checksum(const unsigned char* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (size % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

// Clamped at 0 so that poll returns at once once the deadline has passed.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

IcmpEcho::~IcmpEcho() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

SysStatus IcmpEcho::Open() {
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw_ = fd_ >= 0;
    if (fd_ < 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (fd_ < 0) {
        return SysFailure{"socket", errno};
    }
    std::random_device seed;
    // The identifier is random per socket, which lets a raw socket ignore the replies that belong
    // to other programs' pings.
    identifier_ = static_cast<std::uint16_t>(seed());
    return {};
}

bool IcmpEcho::Echo(std::uint32_t destination, const void* data, std::size_t size, int timeoutMs) {
    if (fd_ < 0) {
        return false;
    }
    // The uint16 sequence wraps from 65535 to 0.
    const std::uint16_t sequence = ++sequence_;
    // The vector is zero-filled, so the code byte and the checksum field start at 0. The checksum
    // must be computed with that field at 0.
    std::vector<unsigned char> packet(8 + size);
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<unsigned char>(identifier_ >> 8);
    packet[5] = static_cast<unsigned char>(identifier_);
    packet[6] = static_cast<unsigned char>(sequence >> 8);
    packet[7] = static_cast<unsigned char>(sequence);
    if (size > 0) {
        std::memcpy(packet.data() + 8, data, size);
    }
    const std::uint16_t sum = Checksum(packet.data(), packet.size());
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum);

    const sockaddr_in target = Ipv4SocketAddress(destination, 0);
    if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                 sizeof target) < 0) {
        return false;
    }

    // The deadline is fixed once, so unrelated packets that arrive do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    unsigned char reply[1500];
    for (;;) {
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A poll timeout (ready 0) or a poll error other than EINTR ends the probe unanswered.
        if (ready <= 0) {
            return false;
        }
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t received =
            ::recvfrom(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        // Failed or empty reads are retried until the deadline.
        if (received <= 0) {
            continue;
        }
        std::size_t offset = 0;
        if (raw_) {
            // A raw socket sees every ICMP message with its IP header in front.
            offset = static_cast<std::size_t>(reply[0] & 0x0F) * 4;
        }
        // Skips datagrams too short to hold the 8-byte echo header.
        if (static_cast<std::size_t>(received) < offset + 8) {
            continue;
        }
        const unsigned char* icmp = reply + offset;
        const auto replySequence = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
        const auto replyIdentifier = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
        // Only an echo reply with this request's sequence number, sent by the probed address,
        // counts.
        if (icmp[0] != ICMP_ECHOREPLY || replySequence != sequence ||
            from.sin_addr.s_addr != htonl(destination)) {
            continue;
        }
        // The datagram kind gets its identifier from the kernel and only sees its own replies.
        if (raw_ && replyIdentifier != identifier_) {
            continue;
        }
        return true;
    }
}

bool TcpConnectProbe(std::uint32_t address, std::uint16_t port, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    const sockaddr_in target = Ipv4SocketAddress(address, port);
    bool connected = false;
    // The connect can succeed at once, for example on loopback. Any error other than EINPROGRESS
    // leaves connected false.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pollfd waiting{fd, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, MillisecondsLeft(deadline));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // Writability alone does not mean success: a refused connect also becomes writable, so
            // SO_ERROR decides. A timeout or error leaves connected false.
            if (ready > 0) {
                int error = 0;
                socklen_t length = sizeof error;
                connected =
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
            break;
        }
    }
    ::close(fd);
    return connected;
}

} // namespace platform
