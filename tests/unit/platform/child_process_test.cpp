#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// A tool that prints and then hangs: what it printed before the limit is
// kept, and it is ended at the limit, not when it closes its output.
TEST(ChildProcess, CapturedOutputEndsAtTheTimeLimit) {
    const std::string sh = platform::FindProgram("sh");
    ASSERT_FALSE(sh.empty());
    platform::ChildOptions options;
    options.captureOutput = true;
    options.timeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    const platform::ChildResult run =
        platform::RunProgram(sh, {"-c", "echo before; exec sleep 20"}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.exitCode, 128 + 9);
    EXPECT_EQ(run.output, "before\n");
}

// The environment given is the whole environment, and a program that cannot
// be executed is told apart from one that exits 127 itself.
TEST(ChildProcess, RunsInTheEnvironmentGivenAndTellsAFailedExec) {
    platform::ChildOptions options;
    options.captureOutput = true;
    options.environment = std::vector<std::string>{"ZELKOR_ONLY=1"};
    const platform::ChildResult env =
        platform::RunProgram(platform::FindProgram("env"), {}, options);
    EXPECT_TRUE(env.started);
    EXPECT_EQ(env.output, "ZELKOR_ONLY=1\n");

    const platform::ChildResult missing = platform::RunProgram("/nonexistent/zelkor", {}, options);
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.exitCode, 127);
    const platform::ChildResult exits127 =
        platform::RunProgram(platform::FindProgram("sh"), {"-c", "exit 127"}, options);
    EXPECT_TRUE(exits127.started);
    EXPECT_EQ(exits127.exitCode, 127);
}

} // namespace
