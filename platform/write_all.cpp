/*
 * Binds the WriteAllWith retry loop to write(2) on a single descriptor.
 */
#include "platform/write_all.h"

#include <unistd.h>

namespace platform {

SysStatus WriteAll(int fd, std::string_view data) {
    return WriteAllWith(
        data, [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

} // namespace platform
