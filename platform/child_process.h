// Running another program directly (never through a shell) and waiting for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ChildResult {
    bool started = false;  // false: the program could not be run at all
    bool timedOut = false; // it was ended after the time limit
    int exitCode = -1;     // its exit code; 128 + signal number when a signal ended it
    std::string output;    // its standard output, when asked for
};

struct ChildOptions {
    bool captureOutput = false; // standard output returned, else it goes to /dev/null
    int timeoutMs = -1;         // killed when still running after this; -1: no limit
    // The program's whole environment ("NAME=value"); none: ours.
    std::optional<std::vector<std::string>> environment;
    // The network capabilities this process holds without being root become
    // the program's ambient ones (it could not configure anything otherwise).
    bool passNetworkCapabilities = false;
};

// Runs path with the arguments (argv[0] is path), standard input from
// /dev/null, standard error shared with ours.
ChildResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                       const ChildOptions& options);

// The same with our environment and none of our capabilities.
ChildResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                       bool captureOutput = false, int timeoutMs = -1);

// The full path of an executable program of that name, or "". Searched in PATH;
// a program started with raised privileges (file capabilities, setuid) looks
// only in the system folders, so no caller-chosen program gets its rights.
std::string FindProgram(const std::string& name);

// "path arg1 arg2": how a run is named in messages.
std::string CommandLineText(const std::string& path, const std::vector<std::string>& arguments);

} // namespace platform
