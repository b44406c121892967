#include "app/ctl/commands.h"

namespace ctl {

void AddAdapterCommands(CLI::App&, int&) {}

} // namespace ctl
