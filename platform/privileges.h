// What the program may do to the network: it configures addresses, sends raw
// ICMP and serves DHCP on port 67.
#pragma once

namespace platform {

// True when the process holds CAP_NET_ADMIN, CAP_NET_RAW and CAP_NET_BIND_SERVICE.
bool HasNetworkAdminRights();
bool IsRoot();

} // namespace platform
