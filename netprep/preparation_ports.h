// What the preparation machine drives, as seams: the program passes the real
// adapter calls, discovery and DHCP server; tests pass fakes and run the
// machine in simulated time.
#pragma once

#include "dhcpsrv/server_events.h"
#include "netprep/link_state.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace netprep {

// The adapter being prepared and the device's web server.
class NetworkPort {
  public:
    virtual ~NetworkPort() = default;
    virtual netprep::LinkState LinkState(long index) = 0;
    virtual bool PingDefaultGateway(long index) = 0;
    // Whether the adapter uses automatic addressing; nullopt when it does not exist.
    virtual std::optional<bool> UsesDhcp(long index) = 0;
    // Switches the adapter to the static direct-link address; blocks until done.
    virtual void SetStatic(long index) = 0;
    virtual bool ProbeDeviceHttp(const std::string& address, std::uint16_t port) = 0;
};

// The discovery side: its receive thread, the periodic search and the list.
class DiscoveryPort {
  public:
    virtual ~DiscoveryPort() = default;
    virtual void StartReceiving() = 0;
    // Asks the receive thread to end; does not wait for it.
    virtual void StopReceiving() = 0;
    virtual void SetSearching(bool searching) = 0;
    virtual bool OfferSeen() = 0;
    virtual void SetOfferSeen(bool seen) = 0;
    virtual std::size_t DeviceCount() = 0;
};

// One running DHCP server; destroying it stops it and waits for its threads.
class RunningServer {
  public:
    virtual ~RunningServer() = default;
};

// Starts a DHCP server that reports its events to the sink; null when none
// could be started.
using ServerStarter = std::function<std::unique_ptr<RunningServer>(dhcpsrv::EventSink events)>;

} // namespace netprep
