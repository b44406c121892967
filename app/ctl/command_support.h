// What several zelkorctl commands share: finding an interface by name or
// index, waiting for SIGINT/SIGTERM, and the exit code of a socket failure.
#pragma once

#include "discovery/transport.h"
#include "platform/sys_result.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>

namespace ctl {

// The kernel index of the interface given by name or kernel index.
std::optional<long> FindInterface(const std::string& given);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// afterwards, so they are taken by the waits below, not by whichever thread
// they happen to hit. Call before starting threads.
sigset_t BlockTerminationSignals();
// Waits for one of them; true when one came within the limit.
bool WaitForTerminationSignal(const sigset_t& signals, std::chrono::milliseconds limit);

// One diagnostic (a trace or transport line) on stderr as one line: the
// trace's CR LF endings and lines without an ending both become one '\n'.
void PrintDiagnosticLine(std::string_view text);
// The same, in the shape the trace's line callback takes.
void PrintTraceLine(const char* text);

// Says that no adapter is chosen in the settings file (and what else was
// tried, as "" or " and ..."), names the option that chooses one, and returns
// the exit code for "not configured".
int NotConfigured(const char* alsoTried, const char* option);

// Prints why opening or using a socket failed and returns the exit code.
int SocketFailure(const char* what, const platform::SysStatus& status);

} // namespace ctl
