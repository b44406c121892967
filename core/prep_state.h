// The states of the preparation machine. The values are what other threads
// store as requests: discovery asks for NewDevice, the Disconnect command for
// Disconnect.
#pragma once

namespace core {

enum class PrepState : int {
    PollLink = 0,
    CableOut = 1,
    LinkUp = 2,
    ServerReady = 3,
    CheckDeviceWeb = 4,
    NewDevice = 5,
    Disconnect = 6,
    Finished = 7,
};

} // namespace core
