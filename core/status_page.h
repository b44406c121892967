// The status pages the window shows in place of a device's page.
#pragma once

namespace core {

// Each value is the resource id of the page: its text in the string table and
// the page written from it.
enum class StatusPage : int {
    NotConnected = 201,
    DisconnectCable = 202,
    ConnectCable = 203,
    Preparing = 204,
    NetworkReady = 205,
    NotDirectCable = 206,
    ConfiguringAdapter = 207,
    LocalNetwork = 208,
    SelectDevice = 209,
    OutsideSubnet = 210,
    DeviceUnavailable = 211,
};

constexpr int ResourceId(StatusPage page) {
    return static_cast<int>(page);
}

} // namespace core
