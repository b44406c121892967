// The adapter option every zelkorctl command that works on one adapter takes.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace ctl {

// --adapter NAME-OR-INDEX into adapter; --interface, the name discover and
// command once used, stays accepted for existing scripts but is not shown.
// Giving both is a usage error.
CLI::Option* AddAdapterOption(CLI::App& command, std::string& adapter,
                              const std::string& description);

} // namespace ctl
