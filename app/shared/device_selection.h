// What picking a device in the list does to the current device, alike in the
// window and on the console: the shells only show the outcome.
#pragma once

#include "core/current_device.h"

#include <cstdint>
#include <functional>
#include <string>

namespace shared {

enum class Selection {
    Unchanged,     // the device is current already
    Cleared,       // no device: the list asks for a choice
    Chosen,        // current now, and kept as LAST_DEVICE: its page opens
    OutsideSubnet, // not on the adapter's network: it stays unselected
};

// Applies the choice of address (empty: none) to current; inSubnet tells
// whether an address is on the adapter's network.
Selection SelectDevice(core::CurrentDevice& current, const std::string& address, std::uint16_t port,
                       const std::function<bool(const std::string&)>& inSubnet);

} // namespace shared
