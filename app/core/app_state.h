// The few process-wide values of the shell: the language and its resources
// (read by every dialog) and the adapter repair pending at the end of the run.
// This is the one place that creates and frees them.
#pragma once

#include "resources/bundle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace app {

extern std::atomic<bool> RestorePending;
extern std::atomic<std::uint32_t> RestoreAdapter; // 0: read ADAPTER from the settings
extern std::atomic<std::uint16_t> CurrentLanguage;

// The resources shown: a language bundle over English, or English alone.
std::shared_ptr<const res::ResourceModule> Resources();
void SetResources(std::shared_ptr<const res::ResourceModule> module);

// A string of the resources in use, or "" when it has none (as LoadString's 0).
std::string LoadResourceString(int id);

} // namespace app
