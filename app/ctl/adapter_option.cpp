#include "app/ctl/adapter_option.h"

namespace ctl {

CLI::Option* AddAdapterOption(CLI::App& command, std::string& adapter,
                              const std::string& description) {
    CLI::Option* option =
        command.add_option("--adapter", adapter, description)->type_name("ADAPTER");
    // An empty group hides the alias from --help (CLI11's excludes() would name it there).
    command
        .add_option_function<std::string>(
            "--interface",
            [&adapter, option](const std::string& value) {
                if (option->count() > 0) {
                    throw CLI::ValidationError("--interface", "give --adapter only");
                }
                adapter = value;
            },
            "the same as --adapter")
        ->group("");
    return option;
}

} // namespace ctl
