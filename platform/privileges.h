// What the program may do to the network: it configures addresses, sends raw
// ICMP and serves DHCP on port 67.
#pragma once

namespace platform {

// True when the process holds CAP_NET_ADMIN, CAP_NET_RAW and CAP_NET_BIND_SERVICE.
bool HasNetworkAdminRights();
bool IsRoot();

// A program that gains capabilities at exec is made non-dumpable, so its /proc
// files belong to root, and the browser engine cannot write the identity maps
// of the user namespace its sandbox puts the helper processes in: they would
// run without that layer. This makes the process dumpable again, which opens
// nothing to the user: tracing or reading a process that holds capabilities
// the tracer lacks stays refused. True when the process is dumpable after it.
bool MakeDumpable();

} // namespace platform
