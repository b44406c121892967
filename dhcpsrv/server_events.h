// The DHCP server's event contract: Serving when it serves on a configured
// address, AddressHeld when a client holds, or has just received, an address.
#pragma once

#include <functional>
#include <string>

namespace dhcpsrv {

// The numbers are part of the contract: the preparation machine keys on them.
enum class ServerEvent { Serving = 1, AddressHeld = 2 };

// Called on the server's threads; the address is "" for Serving.
using EventSink = std::function<void(ServerEvent, const std::string& address)>;

// An event a decision raises, kept as data until the server reports it.
struct RaisedEvent {
    ServerEvent event = ServerEvent::Serving;
    std::string address;
};

// Reports an event to the sink, if there is one.
inline void Raise(const EventSink& sink, ServerEvent event, const std::string& address = {}) {
    if (sink) {
        sink(event, address);
    }
}

} // namespace dhcpsrv
