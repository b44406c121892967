// The preparation machine's view of discovery in the program: the transport's
// receive thread and search flags, and the device list.
#pragma once

#include "netprep/preparation_ports.h"

namespace discovery {
class DeviceList;
class Transport;
} // namespace discovery

namespace shared {

class PreparationDiscovery : public netprep::DiscoveryPort {
  public:
    PreparationDiscovery(discovery::Transport& transport, discovery::DeviceList& list)
        : transport_(transport), list_(list) {}

    void StartReceiving() override;
    void StopReceiving() override;
    void SetSearching(bool searching) override;
    bool OfferSeen() override;
    void SetOfferSeen(bool seen) override;
    std::size_t DeviceCount() override;

  private:
    discovery::Transport& transport_;
    discovery::DeviceList& list_;
};

} // namespace shared
