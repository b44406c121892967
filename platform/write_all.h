// Writing a whole buffer: a short write continues where it stopped and an
// interrupted one is retried, so only a real failure ends it early.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Everything written, or the errno of the write that failed.
struct WriteStatus {
    int error = 0;
    explicit operator bool() const { return error == 0; }
};

// The loop over any write step: writeSome(rest) writes a prefix of rest as
// write(2) does, returning its length or -1 with errno set.
template <typename WriteSome>
WriteStatus WriteAllWith(std::string_view data, WriteSome&& writeSome) {
    while (!data.empty()) {
        const ssize_t n = writeSome(data);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno};
        }
        if (n == 0) {
            return {EIO}; // no progress: retrying would spin for ever
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

WriteStatus WriteAll(int fd, std::string_view data);

} // namespace platform
