#include "app/ctl/commands.h"

namespace ctl {

void AddDhcpCommands(CLI::App&, int&) {}

} // namespace ctl
