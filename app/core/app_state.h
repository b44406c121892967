// Process-wide application state shared by the shell and the workers. Plain
// values are atomics; the device address is text and sits behind a lock, so a
// reader never sees it half-written.
#pragma once

#include "resources/bundle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace app {

inline constexpr int kPageNothing = -1; // nothing to refresh
inline constexpr int kPageDevice = 1;   // the device's own page

extern std::atomic<bool> MaintenanceMode;
extern std::atomic<bool> RestorePending;
extern std::atomic<std::uint32_t> RestoreAdapter; // 0: read ADAPTER from the settings
extern std::atomic<std::uint16_t> CurrentLanguage;
extern std::atomic<std::uint16_t> CurrentDevicePort;
extern std::atomic<int> CurrentPage;
extern std::atomic<bool> DevicePaneVisible;

std::string CurrentDeviceAddress();
void SetCurrentDeviceAddress(const std::string& address);

// The resources shown: a language bundle over English, or English alone.
std::shared_ptr<const res::ResourceModule> Resources();
void SetResources(std::shared_ptr<const res::ResourceModule> module);

// A string of the resources in use, or "" when it has none (as LoadString's 0).
std::string LoadResourceString(int id);

} // namespace app
