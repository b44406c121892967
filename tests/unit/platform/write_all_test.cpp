/*
 * Checks the write loop through WriteAllWith, which takes the data and a write callback. A
 * scripted callback stands in for write(2): it cuts writes short, fails with EINTR or a hard
 * error, or writes nothing. The test records what was written and how many steps were used. A
 * second test writes a megabyte through a real pipe while a thread drains it, then checks WriteAll
 * on a bad descriptor with and without data.
 */
#include "platform/unique_fd.h"
#include "platform/write_all.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One scripted write(2): takes up to `take` bytes, or fails with `error`.
struct Step {
    // A negative take fails with error; zero makes the write report no progress.
    ssize_t take;
    int error = 0;
};

TEST(WriteAll, ContinuesShortAndInterruptedWritesAndStopsAtAFailure) {
    const std::string data = "0123456789";
    // EINTR is retried and uses up a script step; any other error stops the loop at once with its
    // errno; a zero-byte write ends it with EIO, so {6},{0} leaves "012345" and EIO.
    const struct {
        const char* what;
        std::vector<Step> steps;
        int error;
        std::string written;
    } cases[] = {
        {"at once", {{10}}, 0, data},
        {"a byte at a time", std::vector<Step>(10, Step{1}), 0, data},
        {"interrupted first", {{-1, EINTR}, {10}}, 0, data},
        {"interrupted between short writes", {{3}, {-1, EINTR}, {-1, EINTR}, {4}, {3}}, 0, data},
        {"disk full after a part", {{4}, {-1, ENOSPC}}, ENOSPC, "0123"},
        {"would block", {{-1, EAGAIN}}, EAGAIN, ""},
        {"no progress", {{6}, {0}}, EIO, "012345"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string written;
        std::size_t next = 0;
        const platform::SysStatus status =
            platform::WriteAllWith(data, [&](std::string_view rest) -> ssize_t {
                if (next == c.steps.size()) {
                    ADD_FAILURE() << "wrote on after the script";
                    errno = EBADF;
                    return -1;
                }
                const Step step = c.steps[next++];
                if (step.take < 0) {
                    errno = step.error;
                    return -1;
                }
                const auto n = std::min(static_cast<std::size_t>(step.take), rest.size());
                written.append(rest.substr(0, n));
                return static_cast<ssize_t>(n);
            });
        EXPECT_EQ(status.Error(), c.error);
        EXPECT_EQ(static_cast<bool>(status), c.error == 0);
        EXPECT_EQ(written, c.written);
        // Every step must be used, so stopping early fails just as writing past the script does.
        EXPECT_EQ(next, c.steps.size());
    }
}

TEST(WriteAll, MoreThanAPipeHoldsArrivesWhole) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::UniqueFd reader(ends[0]);
    platform::UniqueFd writer(ends[1]);
    // 1 << 20 bytes is more than the pipe holds, so the write blocks and goes on in parts while
    // the thread drains; i * 7 wrapped into char varies the bytes so that misordering would show.
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread drain([&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(reader.Get(), buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(platform::WriteAll(writer.Get(), data));
    // Closing the write end gives the reader end-of-file, which ends its loop so that join
    // returns.
    writer.Reset();
    drain.join();
    EXPECT_EQ(received, data);
    EXPECT_EQ(platform::WriteAll(-1, "x").Error(), EBADF);
    EXPECT_TRUE(platform::WriteAll(-1, "")); // nothing to write: no call at all
}

} // namespace
