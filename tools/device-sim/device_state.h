// What the simulated device knows about itself, shared by the WDLP loop and
// the web server's threads.
#pragma once

#include "discovery/wdlp.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace devicesim {

struct DeviceEvent {
    std::string time; // HH:MM:SS, local
    std::string text;
};

// A copy of the state for one page.
struct DeviceView {
    discovery::Offer identity; // location, serial, type, MAC, web port
    std::uint32_t address = 0; // 0: none yet
    std::string leaseState;
    std::deque<DeviceEvent> events; // newest first
};

class DeviceState {
  public:
    static constexpr std::size_t kEventsKept = 20;

    explicit DeviceState(discovery::Offer identity);

    DeviceView View() const;
    void SetLocation(const std::string& location);
    void SetAddress(std::uint32_t address, const std::string& leaseState);
    std::uint32_t Address() const;
    void AddEvent(const std::string& text);

  private:
    mutable std::mutex mutex_;
    DeviceView view_;
};

} // namespace devicesim
