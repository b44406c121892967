// The preparation machine's adapter calls on the real system.
#pragma once

#include "netprep/preparation_ports.h"

namespace netprep {

class SystemNetwork : public NetworkPort {
  public:
    netprep::LinkState LinkState(long index) override;
    bool PingDefaultGateway(long index) override;
    std::optional<bool> UsesDhcp(long index) override;
    void SetStatic(long index) override;
    bool ProbeDeviceHttp(const std::string& address, std::uint16_t port) override;
};

} // namespace netprep
