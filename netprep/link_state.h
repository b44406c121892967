// An adapter's link as the preparation machine reads it.
#pragma once

namespace netprep {

// The numbers are those `zelkorctl adapters --json` prints as link_state.
enum class LinkState : int {
    Unknown = -1, // no such adapter, or the table unreadable
    CableOut = 0, // non-operational
    Testing = 1,
    Dormant = 3, // waiting for something (authentication): connecting
    Up = 5,
};

} // namespace netprep
