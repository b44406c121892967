#include "app/shared/preparation_discovery.h"

#include "discovery/device_list.h"
#include "discovery/transport.h"

namespace shared {

void PreparationDiscovery::StartReceiving() {
    // The previous run only asked its receive thread to end: collect it first.
    transport_.Stop();
    transport_.Start();
}

void PreparationDiscovery::StopReceiving() {
    transport_.RequestStop();
}

void PreparationDiscovery::SetSearching(bool searching) {
    transport_.SetSearching(searching);
}

bool PreparationDiscovery::OfferSeen() {
    return transport_.OfferSeen();
}

void PreparationDiscovery::SetOfferSeen(bool seen) {
    transport_.SetOfferSeen(seen);
}

std::size_t PreparationDiscovery::DeviceCount() {
    return list_.Count();
}

} // namespace shared
