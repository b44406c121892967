#include "platform/child_process.h"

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

constexpr unsigned kCloseRangeCloexec = 1u << 2; // CLOSE_RANGE_CLOEXEC
constexpr int kNetworkCapabilities[] = {CAP_NET_ADMIN, CAP_NET_RAW, CAP_NET_BIND_SERVICE};

struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
};

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Only async-signal-safe calls from here on: this runs between fork and exec.
void PassNetworkCapabilities(Capabilities& caps) {
    bool any = false;
    for (int cap : kNetworkCapabilities) {
        if ((caps.data[0].permitted & (1u << cap)) != 0) {
            caps.data[0].inheritable |= 1u << cap;
            any = true;
        }
    }
    if (!any || ::syscall(SYS_capset, &caps.header, caps.data) != 0) {
        return;
    }
    for (int cap : kNetworkCapabilities) {
        if ((caps.data[0].permitted & (1u << cap)) != 0) {
            ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0);
        }
    }
}

} // namespace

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
    if (name.find('/') != std::string::npos) {
        return IsExecutableFile(name) ? name : "";
    }
    std::string folders = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    const char* path = std::getenv("PATH");
    if (::getauxval(AT_SECURE) != 0) {
        folders = "/usr/sbin:/usr/bin:/sbin:/bin";
    } else if (path != nullptr) {
        folders = path;
    }
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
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

ChildResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                       bool captureOutput, int timeoutMs) {
    ChildOptions options;
    options.captureOutput = captureOutput;
    options.timeoutMs = timeoutMs;
    return RunProgram(path, arguments, options);
}

ChildResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                       const ChildOptions& options) {
    const bool captureOutput = options.captureOutput;
    const int timeoutMs = options.timeoutMs;
    ChildResult result;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<char*> envp;
    if (options.environment) {
        for (const std::string& entry : *options.environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
    }

    Capabilities caps;
    const bool passCapabilities = options.passNetworkCapabilities && ::geteuid() != 0 &&
                                  ::syscall(SYS_capget, &caps.header, caps.data) == 0;

    int execFailed[2];
    if (::pipe2(execFailed, O_CLOEXEC) != 0) {
        return result;
    }
    int output[2] = {-1, -1};
    if (captureOutput && ::pipe2(output, O_CLOEXEC) != 0) {
        ::close(execFailed[0]);
        ::close(execFailed[1]);
        return result;
    }
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The tool (or a DHCP client that stays in the background) must not
        // keep our sockets and files: everything past the standard three
        // closes at exec. The error pipe stays open until then.
        if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) != 0) {
            for (int fd = 3; fd < 4096; ++fd) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            if (!captureOutput) {
                ::dup2(devNull, 1);
            }
        }
        if (captureOutput) {
            ::dup2(output[1], 1);
        }
        if (passCapabilities) {
            PassNetworkCapabilities(caps);
        }
        if (options.environment) {
            ::execve(path.c_str(), argv.data(), envp.data());
        } else {
            ::execv(path.c_str(), argv.data());
        }
        const int error = errno;
        ssize_t ignored = ::write(execFailed[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(execFailed[1]);
    if (devNull >= 0) {
        ::close(devNull);
    }
    if (captureOutput) {
        ::close(output[1]);
    }
    if (pid < 0) {
        ::close(execFailed[0]);
        if (captureOutput) {
            ::close(output[0]);
        }
        return result;
    }

    int error = 0;
    ssize_t got;
    do {
        got = ::read(execFailed[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(execFailed[0]);
    result.started = got == 0;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto expired = [&] {
        return timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline;
    };
    if (captureOutput) {
        char buffer[4096];
        for (;;) {
            int wait = -1;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
            }
            pollfd readable{output[0], POLLIN, 0};
            const int ready = ::poll(&readable, 1, wait);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                break;
            }
            const ssize_t n = ::read(output[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(output[0]);
    }

    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, timeoutMs >= 0 ? WNOHANG : 0);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return result;
        }
        if (done == 0) {
            if (expired()) {
                ::kill(pid, SIGKILL);
                result.timedOut = true;
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitCode = 128 + WTERMSIG(status);
    }
    return result;
}

} // namespace platform
