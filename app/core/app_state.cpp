#include "app/core/app_state.h"

#include <mutex>

namespace app {

std::atomic<bool> MaintenanceMode{false};
std::atomic<bool> RestorePending{false};
std::atomic<std::uint32_t> RestoreAdapter{0};
std::atomic<std::uint16_t> CurrentLanguage{1033};
std::atomic<std::uint16_t> CurrentDevicePort{80};
std::atomic<int> CurrentPage{kPageNothing};
std::atomic<bool> DevicePaneVisible{false};

namespace {
std::mutex stateMutex;
std::string currentDeviceAddress;
std::shared_ptr<const res::ResourceModule> resources = std::make_shared<res::ResourceModule>();
} // namespace

std::string CurrentDeviceAddress() {
    std::lock_guard lock(stateMutex);
    return currentDeviceAddress;
}

void SetCurrentDeviceAddress(const std::string& address) {
    std::lock_guard lock(stateMutex);
    currentDeviceAddress = address;
}

std::shared_ptr<const res::ResourceModule> Resources() {
    std::lock_guard lock(stateMutex);
    return resources;
}

void SetResources(std::shared_ptr<const res::ResourceModule> module) {
    std::lock_guard lock(stateMutex);
    resources = module ? std::move(module) : std::make_shared<res::ResourceModule>();
}

std::string LoadResourceString(int id) {
    const auto module = Resources();
    const std::string* text = module->String(id);
    return text ? *text : std::string();
}

} // namespace app
