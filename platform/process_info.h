// Where the running program lives; its settings file sits beside it.
#pragma once

#include <string>

namespace platform {

// Absolute path of the running executable, or "" when it cannot be read.
std::string ExecutablePath();

// Folder of the running executable without a trailing slash ("/" for the root
// folder), or "" when the path cannot be read.
std::string ExecutableDirectory();

} // namespace platform
