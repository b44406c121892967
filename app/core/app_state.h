// The language in use and its resources, read by every dialog: the shell's one
// process-wide state, created and freed here.
#pragma once

#include "resources/bundle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace app {

// The process-wide language in use, set here and by the configuration dialog.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern std::atomic<std::uint16_t> CurrentLanguage;

// The resources shown: a language bundle over English, or English alone.
std::shared_ptr<const res::ResourceModule> Resources();
void SetResources(std::shared_ptr<const res::ResourceModule> module);

// A string of the resources in use, or "" when it has none (as LoadString's 0).
std::string LoadResourceString(int id);

} // namespace app
