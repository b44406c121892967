/*
 * Runs busybox udhcpc as a child process and learns each lease by reading the events file its hook
 * script appends to. Start writes the hook, empties the events file, then forks and execs the
 * client. Poll reads only the bytes added since the last call and keeps an unfinished line in
 * partial_ until its newline arrives; it also reaps a client that has ended. Release and Renew
 * only signal the running child, and Stop ends and reaps it, which Start also does first, so one
 * object runs at most one client.
 */
#include "tools/device-sim/dhcp_client.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace devicesim {

namespace {

// A word for sh inside single quotes.
std::string ShellQuoted(const std::string& text) {
    // Each single quote closes the quote, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

} // namespace

LeaseEvent ParseLeaseLine(const std::string& line) {
    std::istringstream words(line);
    LeaseEvent event;
    // Words that are missing leave their fields empty: "deconfig" alone gives only a reason, and a
    // blank line gives an empty reason, which Poll skips.
    words >> event.reason >> event.address >> event.mask;
    return event;
}

std::string HookScript(const std::string& eventsPath) {
    // A renew of the address already held leaves the interface alone: a flush
    // would drop the web server's connections for nothing.
    return "#!/bin/sh\n"
           "# device-sim's DHCP hook: applies the lease, then reports it.\n"
           "case \"$1\" in\n"
           "  deconfig)\n"
           "    ip -4 addr flush dev \"$interface\" ;;\n"
           "  bound|renew)\n"
           "    if ! ip -4 addr show dev \"$interface\" | grep -qF \" $ip/\"; then\n"
           "      ip -4 addr flush dev \"$interface\"\n"
           "      ip addr add \"$ip/$subnet\" broadcast + dev \"$interface\"\n"
           "      # Announced, as devices do: a peer already waiting for this address\n"
           "      # (a connect queued behind its ARP) goes on at once.\n"
           "      busybox arping -q -U -c 1 -I \"$interface\" \"$ip\" > /dev/null 2>&1 &\n"
           "    fi ;;\n"
           "esac\n"
           "echo \"$1 ${ip:-} ${subnet:-}\" >> " +
           ShellQuoted(eventsPath) + "\n";
}

DhcpClient::DhcpClient(std::string busybox, std::string interface, const std::string& folder)
    : busybox_(std::move(busybox)), interface_(std::move(interface)),
      hookPath_(folder + "/.dhcp-hook"), eventsPath_(folder + "/.dhcp-events") {}

DhcpClient::~DhcpClient() {
    Stop();
}

bool DhcpClient::Start() {
    Stop();
    {
        std::ofstream hook(hookPath_, std::ios::trunc);
        hook << HookScript(eventsPath_);
        if (!hook.good()) {
            std::fprintf(stderr, "device-sim: cannot write %s\n", hookPath_.c_str());
            return false;
        }
    }
    ::chmod(hookPath_.c_str(), 0700);
    // Events from before this start are history.
    { const std::ofstream clear(eventsPath_, std::ios::trunc); }
    // The file was just truncated, so reading restarts at byte zero; a stale offset would seek
    // past the end and miss new events.
    eventsRead_ = 0;
    partial_.clear();

    // Quick retries: the tests and the demo start the server and the device together.
    std::vector<std::string> arguments{busybox_, "udhcpc", "-f", "-i", interface_, "-s", hookPath_,
                                       "-T",     "1",      "-t", "5",  "-A",       "2"};
    // argv points into the strings held by arguments, which stay unchanged until execv, and ends
    // with the null pointer execv requires.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // Taken before fork: if the parent dies before prctl takes effect, the child's getppid no
    // longer matches, and it exits instead of running on as an orphan.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("device-sim: fork");
        return false;
    }
    if (pid == 0) {
        // The client never outlives us, even when we are killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // Its chatter goes to stderr: stdout is one line per happening.
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
        }
        // A signal mask and ignored signals both survive exec, so they are reset to let udhcpc act
        // on SIGTERM and the others.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(busybox_.c_str(), argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    return true;
}

// With no child this does nothing, so the destructor can call it after an earlier Stop.
void DhcpClient::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // Checks every 20 ms for up to 3 seconds, then kills and reaps the child with a blocking wait
    // so no zombie is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

void DhcpClient::Release() const {
    if (pid_ > 0) {
        ::kill(pid_, SIGUSR2);
    }
}

void DhcpClient::Renew() const {
    if (pid_ > 0) {
        ::kill(pid_, SIGUSR1);
    }
}

std::vector<LeaseEvent> DhcpClient::Poll() {
    std::vector<LeaseEvent> events;
    if (pid_ > 0) {
        int status = 0;
        // Clearing pid_ here makes Running false and keeps later calls from signalling a process
        // ID that may have been reused.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            std::fprintf(stderr, "device-sim: udhcpc ended (status %d)\n", status);
            pid_ = -1;
        }
    }
    std::ifstream file(eventsPath_, std::ios::binary);
    if (!file) {
        return events;
    }
    file.seekg(static_cast<std::streamoff>(eventsRead_));
    std::string added((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    eventsRead_ += added.size();
    partial_ += added;
    std::size_t end = 0;
    while ((end = partial_.find('\n')) != std::string::npos) {
        const LeaseEvent event = ParseLeaseLine(partial_.substr(0, end));
        partial_.erase(0, end + 1);
        if (!event.reason.empty()) {
            events.push_back(event);
        }
    }
    return events;
}

void DhcpClient::RemoveFiles() {
    ::unlink(hookPath_.c_str());
    ::unlink(eventsPath_.c_str());
}

} // namespace devicesim
