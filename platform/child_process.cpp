/*
 * Runs a program directly by fork and exec and reports how it ended. RunProgram builds an ExecPlan
 * (argv, optional environment, capabilities read with capget) before forking. Spawn then forks and
 * learns from a close-on-exec pipe whether exec succeeded. RunProgram drains captured output until
 * the child closes it or the deadline passes, and WaitForExit reaps the child, killing it once
 * that same deadline has passed. The plan's argv and envp point into the caller's strings, so
 * those must stay unchanged for the whole call. FindProgram resolves a bare name against PATH, or
 * against a fixed system list when the process runs with AT_SECURE set.
 */
#include "platform/child_process.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// With this flag close_range marks descriptors close-on-exec instead of closing them, so the error
// pipe still works in the child until exec succeeds.
constexpr unsigned kCloseRangeCloexec = 1u << 2; // CLOSE_RANGE_CLOEXEC
// Only these three are moved into the child's inheritable and ambient sets; any other capability
// this process holds is not passed on.
constexpr int kNetworkCapabilities[] = {CAP_NET_ADMIN, CAP_NET_RAW, CAP_NET_BIND_SERVICE};

// The header and two data words capget and capset take for version 3; data[0] covers capabilities
// 0 to 31, where all three network ones lie.
struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
};

// stat follows links, so a link to an executable regular file counts; access checks X_OK against
// the real user and group ids.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Only async-signal-safe calls from here on: this runs between fork and exec.
void PassNetworkCapabilities(Capabilities& caps) {
    // A capability can only be raised as ambient when it is both permitted and inheritable, so the
    // permitted network ones are first made inheritable.
    bool any = false;
    for (int cap : kNetworkCapabilities) {
        if ((caps.data[0].permitted & (1u << cap)) != 0) {
            caps.data[0].inheritable |= 1u << cap;
            any = true;
        }
    }
    // Nothing is raised when none of the three is permitted or capset refused the new inheritable
    // set.
    if (!any || ::syscall(SYS_capset, &caps.header, caps.data) != 0) {
        return;
    }
    // A failed prctl is not reported: the program then simply starts without that ambient
    // capability.
    for (int cap : kNetworkCapabilities) {
        if ((caps.data[0].permitted & (1u << cap)) != 0) {
            ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0);
        }
    }
}

} // namespace

// Arguments are joined by single spaces without quoting, so an argument holding a space reads as
// two; no arguments gives just the path.
std::string CommandLineText(const std::string& path, const std::vector<std::string>& arguments) {
    std::string text = path;
    for (const std::string& argument : arguments) {
        text += " " + argument;
    }
    return text;
}

std::string FindProgram(const std::string& name) {
    if (name.empty()) {
        return "";
    }
    // A name with a slash is used as given (a relative one from the current folder) and never
    // searched for.
    if (name.find('/') != std::string::npos) {
        return IsExecutableFile(name) ? name : "";
    }
    // The list used when PATH is not set at all.
    std::string folders = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    const char* path = std::getenv("PATH");
    // AT_SECURE is nonzero when the kernel started this process with raised privileges; PATH is
    // then ignored in favour of the system folders.
    if (::getauxval(AT_SECURE) != 0) {
        folders = "/usr/sbin:/usr/bin:/sbin:/bin";
    } else if (path != nullptr) {
        folders = path;
    }
    std::size_t start = 0;
    // The <= visits the part after the last colon too: for "/bin:" the loop sees "/bin", then ""
    // at start 5, and ends when start becomes 6.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        // Empty and relative entries are skipped instead of meaning the current folder.
        if (!folder.empty() && folder[0] == '/') {
            std::string candidate = folder;
            candidate.append("/").append(name);
            if (IsExecutableFile(candidate)) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return "";
}

// Maps the two flags onto ChildOptions; environment and capabilities keep their defaults.
ChildResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                       bool captureOutput, int timeoutMs) {
    ChildOptions options;
    options.captureOutput = captureOutput;
    options.timeoutMs = timeoutMs;
    return RunProgram(path, arguments, options);
}

namespace {

// What the child needs, all built before fork: between fork and exec only
// async-signal-safe calls may run.
struct ExecPlan {
    // Pointers into path and the argument strings, ending with nullptr as execv requires.
    std::vector<char*> argv;
    std::optional<std::vector<char*>> envp; // none: ours
    bool captureOutput = false;
    bool passCapabilities = false;
    Capabilities caps;
};

ExecPlan PlanExec(const std::string& path, const std::vector<std::string>& arguments,
                  const ChildOptions& options) {
    ExecPlan plan;
    plan.argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) {
        plan.argv.push_back(const_cast<char*>(argument.c_str()));
    }
    plan.argv.push_back(nullptr);
    if (options.environment) {
        plan.envp.emplace();
        for (const std::string& entry : *options.environment) {
            plan.envp->push_back(const_cast<char*>(entry.c_str()));
        }
        plan.envp->push_back(nullptr);
    }
    plan.captureOutput = options.captureOutput;
    // Root is skipped because it gets no ambient capabilities to pass; a failed capget also leaves
    // passCapabilities false.
    plan.passCapabilities = options.passNetworkCapabilities && ::geteuid() != 0 &&
                            ::syscall(SYS_capget, &plan.caps.header, plan.caps.data) == 0;
    return plan;
}

// The child's side of the fork: execs the program, or reports errno through
// execFailed and ends.
[[noreturn]] void ExecChild(const std::string& path, ExecPlan& plan, int devNull, int output,
                            int execFailed) {
    // The tool (or a DHCP client that stays in the background) must not
    // keep our sockets and files: everything past the standard three
    // closes at exec. The error pipe stays open until then.
    if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) != 0) {
        // When close_range is missing or fails, descriptors 3 to 4095 are marked one by one; any
        // above that stay open across exec.
        for (int fd = 3; fd < 4096; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    // The child inherits our signal mask and an ignored SIGPIPE, both of which would survive exec;
    // the program starts with none blocked and SIGPIPE at its default.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // devNull is -1 when /dev/null could not be opened; standard input, and output when not
    // captured, then stay ours.
    if (devNull >= 0) {
        ::dup2(devNull, 0);
        if (!plan.captureOutput) {
            ::dup2(devNull, 1);
        }
    }
    // dup2 clears close-on-exec on the copy at 1, so the pipe survives exec while the original
    // descriptor closes.
    if (plan.captureOutput) {
        ::dup2(output, 1);
    }
    if (plan.passCapabilities) {
        PassNetworkCapabilities(plan.caps);
    }
    if (plan.envp) {
        ::execve(path.c_str(), plan.argv.data(), plan.envp->data());
    } else {
        ::execv(path.c_str(), plan.argv.data());
    }
    // Reached only when exec failed: errno goes into the pipe so the parent's read gets those
    // bytes instead of end of file.
    const int error = errno;
    ssize_t ignored = ::write(execFailed, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

struct Spawned {
    pid_t pid = -1;
    bool execed = false; // false: it exits with 127 at once
    UniqueFd output;     // the read end of its standard output, when captured
};

// Forks the child and waits until it has exec'ed or failed to; none when it
// could not be forked.
std::optional<Spawned> Spawn(const std::string& path, const std::vector<std::string>& arguments,
                             const ChildOptions& options) {
    // Built before fork because allocation is not allowed in the child between fork and exec.
    ExecPlan plan = PlanExec(path, arguments, options);
    int ends[2];
    // A successful exec closes the child's copy of the write end (O_CLOEXEC), which is how the
    // parent learns of it.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    UniqueFd execFailedRead(ends[0]);
    UniqueFd execFailedWrite(ends[1]);
    UniqueFd outputRead;
    UniqueFd outputWrite;
    if (options.captureOutput) {
        // On failure the UniqueFds of the first pipe close it as the function returns.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return std::nullopt;
        }
        outputRead.Reset(ends[0]);
        outputWrite.Reset(ends[1]);
    }
    // Opened in the parent because the child must not allocate; invalid when the open fails.
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));

    const pid_t pid = ::fork();
    if (pid == 0) {
        ExecChild(path, plan, devNull.Get(), outputWrite.Get(), execFailedWrite.Get());
    }
    // Only the child's copies may stay open, or the reads below never see their end.
    execFailedWrite.Reset();
    // Without this the parent's own write end would keep CollectOutput from ever seeing end of
    // file.
    outputWrite.Reset();
    devNull.Reset();
    if (pid < 0) {
        return std::nullopt;
    }
    // The read blocks until exec succeeds (end of file, got 0, execed true) or fails (errno
    // arrives, got 4); a read error also counts as not exec'ed.
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(execFailedRead.Get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    return Spawned{pid, got == 0, std::move(outputRead)};
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// What the child writes to fd until it closes its end or the deadline passes.
std::string CollectOutput(int fd, const Deadline& deadline) {
    std::string output;
    char buffer[4096];
    for (;;) {
        // -1 makes poll wait without limit when there is no deadline.
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            // A deadline already past gives 0, so poll returns at once and the output read so far
            // is returned.
            wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // 0 is the deadline passing; below 0 is a poll error other than EINTR.
        if (ready <= 0) {
            return output;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 is end of file: every holder of the write end has closed it.
        if (n <= 0) {
            return output;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
}

// The child's wait status, once it has ended; killed first when the deadline
// passes (timedOut). None when it cannot be waited for.
std::optional<int> WaitForExit(pid_t pid, const Deadline& deadline, bool& timedOut) {
    int status = 0;
    for (;;) {
        // Without a deadline waitpid blocks; with one it polls with WNOHANG every 5 ms, so done is
        // 0 only when a deadline exists.
        const pid_t done = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
        if (done == pid) {
            return status;
        }
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (done == 0) {
            // The killed child is reaped with a blocking wait, so its status reports SIGKILL.
            if (std::chrono::steady_clock::now() >= *deadline) {
                ::kill(pid, SIGKILL);
                timedOut = true;
                ::waitpid(pid, &status, 0);
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

} // namespace

ChildResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                       const ChildOptions& options) {
    // A failed Spawn returns these defaults: started false, exitCode -1.
    ChildResult result;
    std::optional<Spawned> child = Spawn(path, arguments, options);
    if (!child) {
        return result;
    }
    // When exec failed the child is still reaped below and its exit code 127 is reported.
    result.started = child->execed;
    Deadline deadline;
    // One deadline covers both output collection and the wait; timeoutMs 0 makes it now, so a
    // child still running at the first check is killed.
    if (options.timeoutMs >= 0) {
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    }
    if (child->output) {
        result.output = CollectOutput(child->output.Get(), deadline);
        // Closed before waiting, so a child still writing gets SIGPIPE instead of blocking on a
        // full pipe nobody reads.
        child->output.Reset();
    }
    const std::optional<int> status = WaitForExit(child->pid, deadline, result.timedOut);
    if (status && WIFEXITED(*status)) {
        result.exitCode = WEXITSTATUS(*status);
    } else if (status && WIFSIGNALED(*status)) {
        // A signal becomes 128 plus its number, so SIGKILL (9) reads as 137.
        result.exitCode = 128 + WTERMSIG(*status);
    }
    return result;
}

} // namespace platform
