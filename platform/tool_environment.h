// What the programs we start (ip, nmcli, a DHCP client) get from us, and what a
// run that gained capabilities at exec keeps of its own environment. A user who
// may run the program must not get its rights into code of their choosing:
// through a tool found in their PATH, a variable the tool obeys (a DHCP
// client's script), or a variable that makes Qt or a library load a plugin.
#pragma once

#include "platform/child_process.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where tools are taken from, and the child's whole PATH.
inline constexpr char kSystemToolFolders[] = "/usr/sbin:/usr/bin:/sbin:/bin";

// The tests' seam: a PATH-like list of folders searched for tools instead of
// the system folders (stand-ins that record their calls). Honoured only when
// the kernel did not start us in secure mode, i.e. when we gained no rights at
// exec and the caller could run those stand-ins with its own rights anyway.
// With it the tools also get DBUS_SYSTEM_BUS_ADDRESS (a scenario's private bus).
inline constexpr char kToolPathVariable[] = "ZELKOR_TOOL_PATH";

struct ToolSetting {
    std::vector<std::string> folders;     // searched in this order, all absolute
    std::vector<std::string> environment; // "NAME=value": everything a tool gets
};

// From our environment ("NAME=value" entries) and whether we run in secure mode.
ToolSetting DecideToolSetting(const std::vector<std::string>& environment, bool secureMode);

// True when the kernel started this process in secure mode (AT_SECURE: it
// gained capabilities or another identity at exec).
bool RunsInSecureMode();

// The full path of the tool in the folders of the current setting, or "".
std::string FindTool(const std::string& name);

// True for the tools that change the adapter themselves and so get our network
// capabilities (ip, the DHCP clients). nmcli never does: NetworkManager
// authorises its callers itself.
bool ToolGetsNetworkCapabilities(std::string_view path);

// Runs a tool found by FindTool with the fixed environment of the current
// setting, and our network capabilities only when ToolGetsNetworkCapabilities.
ChildResult RunTool(const std::string& path, const std::vector<std::string>& arguments,
                    bool captureOutput = false, int timeoutMs = -1);

// True for a variable that can make this process, Qt or a library it loads
// take code, or a helper program, from a path of the caller's choosing.
bool IsCodeLoadingVariable(std::string_view name);

// The names of the code-loading variables among "NAME=value" entries.
std::vector<std::string> CodeLoadingVariables(const std::vector<std::string>& environment);

// In secure mode, removes the code-loading variables from our own environment
// (call first in main, before Qt or any thread starts). The names removed.
std::vector<std::string> DropCodeLoadingVariablesInSecureMode();

} // namespace platform
