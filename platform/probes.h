// Reachability probes: ICMP echo and a TCP connect, each bounded in time.
// Addresses are host-order 32-bit numbers.
#pragma once

#include "platform/sys_result.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// One ICMP echo endpoint: a raw ICMP socket (CAP_NET_RAW), or the unprivileged
// datagram kind where the system allows it.
class IcmpEcho {
  public:
    IcmpEcho() = default;
    ~IcmpEcho();
    IcmpEcho(const IcmpEcho&) = delete;
    IcmpEcho& operator=(const IcmpEcho&) = delete;

    // Fails when no socket of either kind can be had.
    SysStatus Open();
    // Sends one echo request with data and waits up to timeoutMs for its reply
    // from destination. True when the reply came in time.
    bool Echo(std::uint32_t destination, const void* data, std::size_t size, int timeoutMs);

  private:
    int fd_ = -1;
    bool raw_ = false;
    std::uint16_t identifier_ = 0;
    std::uint16_t sequence_ = 0;
};

// True when a TCP connection to address:port is accepted within timeoutMs.
// Nothing is sent; the connection is closed at once.
bool TcpConnectProbe(std::uint32_t address, std::uint16_t port, int timeoutMs);

} // namespace platform
