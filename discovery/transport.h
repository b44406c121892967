// The WDLP sockets as the shell uses them.
#pragma once

namespace discovery {

// Opens the receive and send sockets; called once when the main window is made.
void OpenDiscoverySockets();
// Empties the device list and broadcasts one DISCOVER.
void BroadcastDiscover();

} // namespace discovery
