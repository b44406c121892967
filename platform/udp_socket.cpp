/*
 * Wraps the Linux socket calls a UDP server needs. It opens and configures an IPv4 datagram
 * socket, and receives with the arrival interface and destination read from IP_PKTINFO control
 * data. It sends with the outgoing interface and source address set the same way. Each call
 * returns a SysFailure naming the system call and its errno instead of throwing. Waits use poll
 * over the sockets plus an eventfd waker, so another thread can end a wait with Wake; the waker is
 * slot 0 of the poll list and socket i is slot i+1.
 */
#include "platform/udp_socket.h"
#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <linux/filter.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

SysStatus SetInt(int fd, int level, int option, int value) {
    if (::setsockopt(fd, level, option, &value, sizeof value) == 0) {
        return {};
    }
    return SysFailure{"setsockopt", errno};
}

} // namespace

SysResult<int> OpenUdpSocket() {
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs started with exec.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return SysFailure{"socket", errno};
    }
    return fd;
}

SysStatus SetReuseAddress(int fd) {
    return SetInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
}

SysStatus SetBroadcast(int fd) {
    return SetInt(fd, SOL_SOCKET, SO_BROADCAST, 1);
}

SysStatus SetReceiveBuffer(int fd, int bytes) {
    // SO_RCVBUFFORCE succeeds only with the privilege to exceed the system limit. When it fails,
    // SO_RCVBUF is tried instead, and only that second error is returned.
    if (SysStatus forced = SetInt(fd, SOL_SOCKET, SO_RCVBUFFORCE, bytes); forced) {
        return forced;
    }
    return SetInt(fd, SOL_SOCKET, SO_RCVBUF, bytes);
}

SysStatus BindToInterface(int fd, unsigned interfaceIndex) {
    return SetInt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, static_cast<int>(interfaceIndex));
}

SysStatus EnablePacketInfo(int fd) {
    return SetInt(fd, IPPROTO_IP, IP_PKTINFO, 1);
}

SysStatus DiscardIncoming(int fd) {
    // A one-instruction classic BPF program that returns 0, meaning keep 0 bytes of each packet,
    // so every datagram is dropped before it is queued.
    sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    sock_fprog program{1, dropAll};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0) {
        return {};
    }
    return SysFailure{"setsockopt", errno};
}

SysStatus BindUdp(int fd, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in local = Ipv4SocketAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
        return {};
    }
    return SysFailure{"bind", errno};
}

void CloseSocket(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

SysResult<std::size_t> ReceiveDatagram(int fd, std::uint8_t* buffer, std::size_t size,
                                       Arrival& arrival) {
    iovec data{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    sockaddr_in from{};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &message, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return SysFailure{"recvmsg", errno};
    }
    // arrival is reset only after a successful receive; on failure it keeps what the caller had.
    // Without IP_PKTINFO data, interfaceIndex and destination stay 0.
    arrival = {};
    arrival.source = ntohl(from.sin_addr.s_addr);
    arrival.sourcePort = ntohs(from.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            arrival.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
            arrival.destination = ntohl(info.ipi_addr.s_addr);
        }
    }
    return static_cast<std::size_t>(n);
}

SysStatus SendDatagram(int fd, const std::uint8_t* data, std::size_t size,
                       std::uint32_t destination, std::uint16_t port, unsigned interfaceIndex,
                       std::uint32_t source) {
    sockaddr_in to = Ipv4SocketAddress(destination, port);
    iovec payload{const_cast<std::uint8_t*>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // ipi_ifindex picks the outgoing interface and ipi_spec_dst the source address, per datagram.
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    info.ipi_spec_dst.s_addr = htonl(source);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    ssize_t n;
    do {
        n = ::sendmsg(fd, &message, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return SysFailure{"sendmsg", errno};
    }
    return {};
}

int OpenWaker() {
    // The eventfd counter starts at 0, so the descriptor is not readable until Wake adds to it.
    // Non-blocking, so a write never stalls the caller.
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void Wake(int waker) {
    const std::uint64_t one = 1;
    // A failed write, such as EAGAIN on a saturated counter, is ignored. Poll never reads the
    // counter, so once woken the descriptor stays readable until something reads it.
    [[maybe_unused]] const ssize_t ignored = ::write(waker, &one, sizeof one);
}

bool WaitReadable(const std::vector<int>& fds, int waker, std::vector<bool>& ready) {
    const SysResult<WaitOutcome> outcome = WaitForReadable(fds, waker, ready);
    return outcome && outcome.Value() == WaitOutcome::Ready;
}

namespace {

// timeout: -1 waits without a limit, 0 only looks.
SysResult<WaitOutcome> Poll(const std::vector<int>& fds, int waker, std::vector<bool>& ready,
                            int timeout) {
    // A server has a handful of sockets: their poll list needs no allocation.
    constexpr std::size_t kOnStack = 16;
    // Up to 16 sockets plus the waker fit the stack array; more switch to the heap vector.
    std::array<pollfd, kOnStack + 1> few{};
    std::vector<pollfd> many;
    pollfd* polled = few.data();
    if (fds.size() > kOnStack) {
        many.resize(fds.size() + 1);
        polled = many.data();
    }
    polled[0] = {waker, POLLIN, 0};
    for (std::size_t i = 0; i < fds.size(); ++i) {
        polled[i + 1] = {fds[i], POLLIN, 0};
    }
    int n;
    do {
        n = ::poll(polled, fds.size() + 1, timeout);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return SysFailure{"poll", errno};
    }
    // With timeout 0, a zero count just means nothing is ready. Otherwise a zero count or any
    // event on the waker reports Woken. The waker wins even when sockets are readable too, and
    // ready is left untouched.
    if (n == 0 && timeout == 0) {
        return WaitOutcome::Idle;
    }
    if (n == 0 || polled[0].revents != 0) {
        return WaitOutcome::Woken;
    }
    // POLLERR counts as readable, so a pending socket error reaches the reader through its next
    // receive. Example: fds {5, 7} with only 7 readable gives ready {false, true}.
    ready.assign(fds.size(), false);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        ready[i] = (polled[i + 1].revents & (POLLIN | POLLERR)) != 0;
    }
    return WaitOutcome::Ready;
}

} // namespace

SysResult<WaitOutcome> WaitForReadable(const std::vector<int>& fds, int waker,
                                       std::vector<bool>& ready) {
    return Poll(fds, waker, ready, -1);
}

SysResult<WaitOutcome> CheckReadable(const std::vector<int>& fds, int waker,
                                     std::vector<bool>& ready) {
    return Poll(fds, waker, ready, 0);
}

} // namespace platform
