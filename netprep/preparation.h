// The preparation machine's request channel, as the shell uses it.
#pragma once

#include "dhcpsrv/server_events.h"

#include <string>

namespace core {
class Shell;
}

namespace netprep {

inline constexpr int kStateDisconnect = 6;

class Preparation {
  public:
    // The shell hears of the preparation's end; it must outlive this object.
    explicit Preparation(core::Shell& shell) : shell_(shell) {}

    // Starts the preparation thread for the adapter (one per Connect).
    void Start(long adapterIndex);
    // Stores a state request and wakes the preparation thread.
    void RequestState(int state);

  private:
    core::Shell& shell_;
};

// The preparation machine's handler of the DHCP server's events.
void OnDhcpEvent(dhcpsrv::ServerEvent event, const std::string& address);

} // namespace netprep
