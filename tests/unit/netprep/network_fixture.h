// The netprep tests run against the real kernel, inside a network namespace of
// their own (entered before main, so nothing they do is seen outside), with a
// second namespace as the far end of a cable. Needs root; without it the
// tests that touch the network are skipped, saying so; as root, a namespace
// that cannot be made fails them.
#pragma once

#include "platform/child_process.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_lines.h"
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nettest {

// True when this process got a private network namespace at start.
bool HavePrivateNetwork();
// Why not, as a skip without root and as a failure as root. In SetUp:
//   if (!HavePrivateNetwork()) return ReportNoPrivateNetwork();
void ReportNoPrivateNetwork();

// Runs a program (found in PATH) and returns its standard output; fails the test on exit != 0.
std::string Cmd(const std::vector<std::string>& command);
// Runs a program and returns its exit code.
int CmdCode(const std::vector<std::string>& command);

// Another network namespace (a process that sleeps in it), removed with the object.
class PeerNamespace {
  public:
    PeerNamespace();
    ~PeerNamespace();
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;
    pid_t Pid() const { return pid_; }
    // Runs a program inside the peer namespace.
    std::string Cmd(const std::vector<std::string>& command) const;

  private:
    pid_t pid_ = -1;
};

// Interface index by name in our namespace, 0 when absent.
unsigned IndexOf(const std::string& name);

// Trace lines of the code under test, captured through the log-line writer.
class TraceCapture {
  public:
    TraceCapture();
    ~TraceCapture();
    std::vector<std::string> Lines() const;
    std::string Joined() const;
    void Clear();

  private:
    testsupport::TempDir dir_{"zelkor-netprep"};
    testsupport::TraceLines lines_;
};

} // namespace nettest
