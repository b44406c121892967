// The preparation machine's DHCP servers in the program: dhcpsrv::Server.
#pragma once

#include "netprep/preparation_ports.h"

namespace platform {
class Clock;
}

namespace netprep {

// Starts a dhcpsrv::Server on the clock; its events go to the sink.
ServerStarter DhcpServerStarter(platform::Clock& clock);

} // namespace netprep
