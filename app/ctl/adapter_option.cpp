#include "app/ctl/adapter_option.h"

namespace ctl {

CLI::Option* AddAdapterOption(CLI::App& command, std::string& adapter,
                              const std::string& description) {
    CLI::Option* option =
        command.add_option("--adapter", adapter, description)->type_name("ADAPTER");
    // An empty group hides the option from --help.
    command.add_option("--interface", adapter, "the same as --adapter")
        ->group("")
        ->excludes(option);
    return option;
}

} // namespace ctl
