// Test bodies run in a forked child: for what the test process must not change
// in itself (user, host name), and for checks that root's rights would pass by
// (a read-only folder, say), run as the user nobody when the test runs as root,
// so they run in CI too.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Runs body in a forked child and returns the text it returned, with a note
// added when the child did not end normally.
inline std::string RunInChild(const std::function<std::string()>& body) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(pipeEnds[0]);
        const std::string text = body();
        const bool sent =
            ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += " (the child did not end normally)";
    return text;
}

// When root: gives the folder and everything in it to nobody, so the child of
// RunUnprivileged can use it as its owner would.
inline void HandToUnprivileged(const std::filesystem::path& folder) {
    if (::geteuid() != 0)
        return;
    (void)::chown(folder.c_str(), kNobody, kNogroup);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        (void)::lchown(entry.path().c_str(), kNobody, kNogroup);
}

// RunInChild as nobody when root (as the caller's user otherwise). body
// returns what went wrong, empty when all is well.
inline std::string RunUnprivileged(const std::function<std::string()>& body) {
    return RunInChild([&]() -> std::string {
        if (::geteuid() != 0)
            return body();
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
            return std::string("could not become nobody: ") + std::strerror(errno);
        if (::geteuid() == 0)
            return "still root after setuid";
        return body();
    });
}

} // namespace testsupport
