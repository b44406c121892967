/*
 * Guards one Device value with a mutex, so each read returns an address and port taken together
 * and each write replaces them under the same lock.
 */
#include "core/current_device.h"

namespace core {

Device CurrentDevice::Get() const {
    std::lock_guard lock(mutex_);
    return device_;
}

std::string CurrentDevice::Address() const {
    std::lock_guard lock(mutex_);
    return device_.address;
}

void CurrentDevice::Set(Device device) {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
}

bool CurrentDevice::SetIfOtherAddress(const Device& device) {
    std::lock_guard lock(mutex_);
    // The port is replaced before the address is compared, so a call with the same address still
    // updates the port yet returns false.
    device_.port = device.port;
    if (device_.address == device.address) {
        return false;
    }
    device_.address = device.address;
    return true;
}

bool CurrentDevice::SetAddressIfOther(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (device_.address == address) {
        return false;
    }
    device_.address = address;
    return true;
}

} // namespace core
