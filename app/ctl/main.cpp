// zelkorctl: the program's core from the command line, for technicians who
// script and for tests. It shares the settings file and the trace of the
// program beside it.
#include "app/ctl/command_support.h"
#include "app/ctl/commands.h"
#include "app/ctl/exit_codes.h"
#include "settings/settings.h"
#include "trace/trace.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) try {
    CLI::App app("zelkorctl: find, command and serve Dived-orodors from the command line",
                 "zelkorctl");
    app.footer(ctl::kExitCodesHelp);
    app.require_subcommand(1);
    int exitCode = ctl::kExitOk;
    ctl::AddAdapterCommands(app, exitCode);
    ctl::AddDiscoveryCommands(app, exitCode);
    ctl::AddDhcpCommands(app, exitCode);
    ctl::AddConnectCommand(app, exitCode);

    settings::LocateIniFile();
    trace::TraceInit(&ctl::PrintTraceLine, settings::ConfiguredTracePath());
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return ctl::kExitUsage;
    }
    return exitCode;
} catch (const std::exception& error) {
    // Nothing below throws by design; a library that does (out of memory, a
    // broken option table) still ends the run with a message, not an abort.
    std::fprintf(stderr, "zelkorctl: %s\n", error.what());
    return ctl::kExitFailed;
}
