// The command groups of zelkorctl. Each group adds its subcommands to the app
// and stores the exit code of the one that ran.
#pragma once

#include <CLI/CLI.hpp>

namespace ctl {

void AddAdapterCommands(CLI::App& app, int& exitCode);   // adapters, ping, check-network
void AddDiscoveryCommands(CLI::App& app, int& exitCode); // discover, command
void AddDhcpCommands(CLI::App& app, int& exitCode);      // dhcp-serve
void AddConnectCommand(CLI::App& app, int& exitCode);    // connect

} // namespace ctl
