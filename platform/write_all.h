// Writing a whole buffer: a short write continues where it stopped and an
// interrupted one is retried, so only a real failure ends it early.
#pragma once

#include "platform/sys_result.h"

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace platform {

// The loop over any write step: writeSome(rest) writes a prefix of rest as
// write(2) does, returning its length or -1 with errno set.
template <typename WriteSome> SysStatus WriteAllWith(std::string_view data, WriteSome&& writeSome) {
    while (!data.empty()) {
        const ssize_t n = writeSome(data);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SysFailure{"write", errno};
        }
        if (n == 0) {
            return SysFailure{"write", EIO}; // no progress: retrying would spin for ever
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Everything written, or the write that failed with its errno.
SysStatus WriteAll(int fd, std::string_view data);

} // namespace platform
