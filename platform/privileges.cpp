/*
 * Checks the process's network capabilities and effective uid, and switches the dumpable flag back
 * on.
 */
#include "platform/privileges.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {
namespace {
// Bit positions in the kernel capability mask.
constexpr int kCapNetBindService = 10;
constexpr int kCapNetAdmin = 12;
constexpr int kCapNetRaw = 13;
} // namespace

bool HasNetworkAdminRights() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) {
            continue;
        }
        // The text after "CapEff:" is hexadecimal, and strtoull skips the whitespace. For example,
        // 0x3400 sets bits 10, 12 and 13.
        const std::uint64_t effective = std::strtoull(line.c_str() + 7, nullptr, 16);
        const std::uint64_t needed =
            (1ULL << kCapNetAdmin) | (1ULL << kCapNetRaw) | (1ULL << kCapNetBindService);
        return (effective & needed) == needed;
    }
    // An unreadable file or a missing CapEff line counts as not holding the rights.
    return false;
}

bool IsRoot() {
    return ::geteuid() == 0;
}

bool MakeDumpable() {
    // Sets the flag only when the process is not already dumpable.
    return ::prctl(PR_GET_DUMPABLE) == 1 || ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

} // namespace platform
