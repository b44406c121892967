/*
 * Holds the process-wide language id, starting at 1033, and keeps the resource module behind a
 * mutex. Readers receive a shared_ptr copy, so a module replaced by SetResources lives on for
 * whoever still holds it.
 */
#include "app/core/app_state.h"

#include <mutex>

namespace app {

// The one process-wide language and its resources, created and replaced here.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<std::uint16_t> CurrentLanguage{1033};

namespace {
std::mutex stateMutex;
std::shared_ptr<const res::ResourceModule> resources = std::make_shared<res::ResourceModule>();
} // namespace
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

std::shared_ptr<const res::ResourceModule> Resources() {
    std::lock_guard lock(stateMutex);
    return resources;
}

void SetResources(std::shared_ptr<const res::ResourceModule> module) {
    std::lock_guard lock(stateMutex);
    // A null module is swapped for a fresh default one, so Resources never returns null.
    resources = module ? std::move(module) : std::make_shared<res::ResourceModule>();
}

std::string LoadResourceString(int id) {
    const auto module = Resources();
    const std::string* text = module->String(id);
    return text ? *text : std::string();
}

} // namespace app
