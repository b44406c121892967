#include "app/ctl/commands.h"

namespace ctl {

void AddDiscoveryCommands(CLI::App&, int&) {}

} // namespace ctl
