/*
 * Keeps the device's identity, address, lease state and recent events behind one mutex, so the
 * WDLP loop and the web server's threads can update and read them together. View copies everything
 * under the lock, so each page shows one consistent moment even while other threads keep changing
 * the state.
 */
#include "tools/device-sim/device_state.h"

#include <ctime>
#include <utility>

namespace devicesim {

DeviceState::DeviceState(discovery::Offer identity) {
    view_.identity = std::move(identity);
    // Stays "none" until the first SetAddress reports a lease.
    view_.leaseState = "none";
}

DeviceView DeviceState::View() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return view_;
}

void DeviceState::SetLocation(const std::string& location) {
    const std::lock_guard<std::mutex> lock(mutex_);
    view_.identity.location = location;
}

void DeviceState::SetAddress(std::uint32_t address, const std::string& leaseState) {
    const std::lock_guard<std::mutex> lock(mutex_);
    view_.address = address;
    view_.leaseState = leaseState;
}

std::uint32_t DeviceState::Address() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return view_.address;
}

void DeviceState::AddEvent(const std::string& text) {
    // The timestamp is formatted before the lock is taken, so other threads wait only for the list
    // update.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[16] = {};
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    const std::lock_guard<std::mutex> lock(mutex_);
    view_.events.push_front({stamp, text});
    // Newest first: when a twenty-first event arrives, the oldest is dropped, so at most
    // kEventsKept remain.
    if (view_.events.size() > kEventsKept) {
        view_.events.pop_back();
    }
}

} // namespace devicesim
