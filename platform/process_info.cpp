/*
 * Reads the /proc/self/exe link for the running program's path, and cuts that path at its last
 * slash to get the folder.
 */
#include "platform/process_info.h"

#include <unistd.h>
#include <vector>

namespace platform {

std::string ExecutablePath() {
    // readlink does not say how long the link is: grow until the answer fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        // A reply that fills the whole buffer may be cut short, so 256 bytes read into 256 retries
        // with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        // Gives up with an empty string once even a 1 MiB buffer comes back full.
        if (buffer.size() >= (std::size_t{1} << 20)) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExecutableDirectory() {
    const std::string path = ExecutablePath();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // "/prog" gives "/" rather than an empty folder.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace platform
