// The preparation machine's request channel, as the shell uses it.
#pragma once

namespace netprep {

inline constexpr int kStateDisconnect = 6;

// Starts the preparation thread for the adapter (one per Connect).
void StartPreparation(long adapterIndex);
// Stores a state request and wakes the preparation thread.
void RequestPrepState(int state);

} // namespace netprep

namespace netprep {
// The preparation machine's handler of the DHCP server's events.
void OnDhcpEvent(int event, const char* address);
} // namespace netprep
