// The device shown in the browser: its address and web-server port as one
// value, so nobody pairs a new port with an old address. Any thread may read
// and replace it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace core {

inline constexpr std::uint16_t kDefaultDevicePort = 80;

struct Device {
    std::string address; // dotted IPv4 text, empty for none
    std::uint16_t port = kDefaultDevicePort;
    bool operator==(const Device&) const = default;
};

class CurrentDevice {
  public:
    Device Get() const;
    std::string Address() const;
    void Set(Device device);
    // Replaces the device unless its address is already the current one;
    // true when it was replaced. The port is taken over in both cases.
    bool SetIfOtherAddress(const Device& device);
    // Replaces the address, keeping the port, unless it is already the
    // current one; true when it was replaced.
    bool SetAddressIfOther(const std::string& address);

  private:
    mutable std::mutex mutex_;
    Device device_;
};

} // namespace core
