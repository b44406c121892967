// What the DHCP server reaches the network through: the system's addresses,
// and per start of the serving a listener for each served address and the
// sender replies leave by. The program uses the system's sockets; tests put a
// fake in its place so nothing leaves the process.
#pragma once

#include "platform/netif.h"
#include "platform/udp_socket.h"
#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dhcpsrv {

inline constexpr std::uint16_t kServerPort = 67;
inline constexpr std::uint16_t kClientPort = 68;

// One served address: what its listener answers for.
struct Listener {
    std::uint32_t address = 0; // network byte order
    std::string addressText;   // also the server identifier
    unsigned interfaceIndex = 0;
    std::uint32_t mask = 0; // host order, to recognise the subnet's broadcast
    int bindIndex = -1;     // the IPBIND_n it is served under; -1 when no key is usable
};

// The open side of one start of the serving. Listeners are numbered in the
// order they were opened.
class WirePorts {
  public:
    virtual ~WirePorts() = default;
    // Opens the listener for a served address; false (the cause traced) when
    // it cannot be opened, and then it takes no number.
    virtual bool Listen(const Listener& listener) = 0;
    // Opens what replies are sent through; false (the cause traced) when it cannot.
    virtual bool OpenSender() = 0;
    // Waits (block) or only looks until a listener holds a datagram; ready
    // gets one flag per listener. Woken once Wake was called.
    virtual platform::SysResult<platform::WaitOutcome> Wait(bool block,
                                                            std::vector<bool>& ready) = 0;
    // Ends the current or the next Wait; from any thread.
    virtual void Wake() = 0;
    // One datagram from a listener: its length.
    virtual platform::SysResult<std::size_t> Receive(std::size_t listener, std::uint8_t* buffer,
                                                     std::size_t size,
                                                     platform::Arrival& arrival) = 0;
    // Broadcasts a reply to port out of the interface, from the source address
    // (host order).
    virtual platform::SysStatus Send(const std::uint8_t* data, std::size_t size, std::uint16_t port,
                                     unsigned interfaceIndex, std::uint32_t source) = 0;
};

class Wire {
  public:
    virtual ~Wire() = default;
    // This machine's IPv4 addresses, in the system's order.
    virtual std::vector<platform::LocalAddress> LocalAddresses() = 0;
    // The ports of a new start: nothing listens yet; closed when destroyed.
    virtual std::unique_ptr<WirePorts> Open() = 0;
};

// The system's sockets: one per served address, bound to the wildcard address
// on its interface, and a separate send socket that hears nothing.
class SystemWire : public Wire {
  public:
    std::vector<platform::LocalAddress> LocalAddresses() override;
    std::unique_ptr<WirePorts> Open() override;
};

// The one the program and zelkorctl serve through.
Wire& SystemDhcpWire();

} // namespace dhcpsrv
