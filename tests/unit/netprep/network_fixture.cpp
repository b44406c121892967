/*
 * Prepares the netprep tests. At static initialisation the process enters its own network
 * namespace, and the problem is kept when that fails, so tests can fail as root or skip otherwise.
 * Cmd and CmdCode run programs found by name, checking the exit code or returning it.
 * PeerNamespace forks a child in a fresh namespace that commands reach through nsenter.
 * TraceCapture points the settings ini at its folder and gathers trace lines until it is
 * destroyed.
 */
#include "tests/unit/netprep/network_fixture.h"
#include "settings/settings.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nettest {
namespace {

// Empty when this process got a private network namespace, else why not.
std::string EnterPrivateNetwork() {
    if (::geteuid() != 0)
        return "needs root for a private network namespace";
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET) failed as root: ") + std::strerror(errno);
    const std::string ip = platform::FindProgram("ip");
    if (ip.empty())
        return "no ip(8) in PATH";
    if (platform::RunProgram(ip, {"link", "set", "lo", "up"}).exitCode != 0)
        return "ip link set lo up failed in the private network namespace";
    return {};
}

// Evaluated once during static initialisation, so the namespace is entered before any test creates
// a link.
const std::string privateNetworkProblem = EnterPrivateNetwork();

ino_t NetworkNamespaceOf(const std::string& pid) {
    struct stat info {};
    if (::stat(("/proc/" + pid + "/ns/net").c_str(), &info) != 0)
        return 0;
    return info.st_ino;
}

} // namespace

bool HavePrivateNetwork() {
    return privateNetworkProblem.empty();
}

void ReportNoPrivateNetwork() {
    // As root a namespace should always be possible, so a problem fails the test; otherwise the
    // test is skipped.
    if (::geteuid() == 0)
        FAIL() << privateNetworkProblem; // root has every right: something is broken
    GTEST_SKIP() << privateNetworkProblem;
}

std::string Cmd(const std::vector<std::string>& command) {
    const std::string path = platform::FindProgram(command.at(0));
    EXPECT_FALSE(path.empty()) << command[0];
    const platform::ChildResult result =
        platform::RunProgram(path, {command.begin() + 1, command.end()}, true, 20000);
    EXPECT_EQ(result.exitCode, 0) << platform::CommandLineText(
        path, {command.begin() + 1, command.end()});
    return result.output;
}

int CmdCode(const std::vector<std::string>& command) {
    const std::string path = platform::FindProgram(command.at(0));
    return platform::RunProgram(path, {command.begin() + 1, command.end()}, true, 20000).exitCode;
}

PeerNamespace::PeerNamespace() {
    // The child makes its own network namespace and waits in pause until killed; alarm ends it
    // after 600 s if no one does.
    pid_ = ::fork();
    if (pid_ == 0) {
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(1);
        ::alarm(600); // never outlives a stuck test run
        ::pause();
        ::_exit(0);
    }
    const ino_t own = NetworkNamespaceOf("self");
    // The parent polls for up to 2 s (200 times 10 ms) until the child's namespace inode differs
    // from its own, so later nsenter calls reach the new namespace.
    for (int i = 0; i < 200 && NetworkNamespaceOf(std::to_string(pid_)) == own; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Unqualified Cmd inside a member finds PeerNamespace::Cmd, so this brings up lo in the peer
    // namespace.
    Cmd({"ip", "link", "set", "lo", "up"});
}

PeerNamespace::~PeerNamespace() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string PeerNamespace::Cmd(const std::vector<std::string>& command) const {
    // nsenter joins the child's network namespace through its /proc entry and runs the command
    // there.
    std::vector<std::string> full = {"nsenter", "--net=/proc/" + std::to_string(pid_) + "/ns/net"};
    full.insert(full.end(), command.begin(), command.end());
    return nettest::Cmd(full);
}

unsigned IndexOf(const std::string& name) {
    return ::if_nametoindex(name.c_str());
}

TraceCapture::TraceCapture() {
    // Every capture uses an ini in its own folder, so settings written by a test stay in that
    // folder.
    settings::SetIniPath((dir_ / "dhcpsrv.ini").string());
    platform::WriteProfileString(settings::IniPath(), "Settings", "TraceFile", "dhcptrc.txt");
    settings::InitTrace(lines_.Sink());
}

TraceCapture::~TraceCapture() {
    // Detaches the sink so later tracing does not write into this destroyed capture.
    settings::InitTrace(nullptr);
}

std::vector<std::string> TraceCapture::Lines() const {
    return lines_.Lines();
}

std::string TraceCapture::Joined() const {
    std::string joined;
    for (const std::string& line : Lines())
        joined += line;
    return joined;
}

void TraceCapture::Clear() {
    lines_.Clear();
}

} // namespace nettest
