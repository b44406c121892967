// The disk's own cost of a durable replace, as the lease book pays it: the
// file written to a temporary name, synced, renamed over the old one and the
// folder synced. Used by the DHCP benchmark beside the acknowledgements' times.
//   replace_timing FILE COUNT INTERVAL-US
// replaces FILE by its own contents COUNT times, one every INTERVAL-US, and
// prints "sync and rename: replaces=N median=M us p99=P us max=X us".
#include "platform/atomic_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: replace_timing FILE COUNT INTERVAL-US\n");
        return 2;
    }
    const std::string path = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const std::chrono::microseconds interval(std::strtol(argv[3], nullptr, 10));
    const platform::FileContents contents = platform::ReadFileWhole(path);
    if (contents.result != platform::ReadResult::Ok || count < 1) {
        std::fprintf(stderr, "replace_timing: cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<double> times; // microseconds
    auto next = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        next += interval;
        const auto start = std::chrono::steady_clock::now();
        if (!platform::ReplaceFileContents(path, contents.data)) {
            std::fprintf(stderr, "replace_timing: cannot replace %s\n", path.c_str());
            return 1;
        }
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double fraction) {
        return times[static_cast<std::size_t>(fraction * static_cast<double>(times.size() - 1))];
    };
    std::printf("sync and rename: replaces=%zu median=%.1f us p99=%.1f us max=%.1f us\n",
                times.size(), at(0.5), at(0.99), at(1.0));
    return 0;
}
