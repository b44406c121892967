// zelkorctl: the program's core from the command line, for technicians who
// script and for tests. It shares the settings file and the trace of the
// program beside it.
#include "app/ctl/command_support.h"
#include "app/ctl/commands.h"
#include "app/ctl/exit_codes.h"
#include "platform/tool_environment.h"
#include "settings/settings.h"
#include "trace/trace.h"
#include "zelkor_version.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<const CLI::App*> Commands(const CLI::App& app) {
    return app.get_subcommands(std::function<bool(const CLI::App*)>());
}

std::string CommandNames(const CLI::App& app) {
    std::string names;
    for (const CLI::App* command : Commands(app)) {
        names += (names.empty() ? "" : ", ") + command->get_name();
    }
    return names;
}

bool IsCommand(const CLI::App& app, const std::string& word) {
    const auto commands = Commands(app);
    return std::any_of(commands.begin(), commands.end(),
                       [&word](const CLI::App* command) { return command->check_name(word); });
}

// The word where the command belongs, when it names none of them: said by
// name, as ip and systemctl do, rather than as a stray argument. Only --help
// and --version come before a command, so the first word is the command.
bool KnownCommandGiven(const CLI::App& app, int argc, char** argv) {
    for (int at = 1; at < argc; ++at) {
        if (argv[at][0] == '-' && argv[at][1] != '\0') {
            continue;
        }
        if (!IsCommand(app, argv[at])) {
            std::fprintf(stderr,
                         "zelkorctl: unknown command \"%s\"; the commands are: %s (see "
                         "zelkorctl --help)\n",
                         argv[at], CommandNames(app).c_str());
            return false;
        }
        return true;
    }
    if (argc == 1) {
        std::fprintf(stderr,
                     "zelkorctl: no command given; the commands are: %s (see zelkorctl "
                     "--help)\n",
                     CommandNames(app).c_str());
        return false;
    }
    return true; // options only: the parser answers them
}

} // namespace

int main(int argc, char** argv) try {
    // Started with capabilities by a user, nothing of theirs may load into us.
    const std::vector<std::string> ignoredVariables =
        platform::DropCodeLoadingVariablesInSecureMode();
    CLI::App app("zelkorctl: find, command and serve Dived-orodors from the command line",
                 "zelkorctl");
    app.footer(ctl::kExitCodesHelp);
    app.set_version_flag("-V,--version", std::string("zelkorctl ") + zelkor::kVersion,
                         "Print the version and exit");
    app.require_subcommand(1);
    app.failure_message([](const CLI::App* /*failed*/, const CLI::Error& error) {
        return "zelkorctl: " + std::string(error.what()) + " (see zelkorctl --help)\n";
    });
    int exitCode = ctl::kExitOk;
    ctl::AddAdapterCommands(app, exitCode);
    ctl::AddDiscoveryCommands(app, exitCode);
    ctl::AddDhcpCommands(app, exitCode);
    ctl::AddConnectCommand(app, exitCode);
    if (!KnownCommandGiven(app, argc, argv)) {
        return ctl::kExitUsage;
    }

    settings::LocateIniFile();
    settings::InitTrace(&ctl::PrintTraceLine);
    for (const std::string& name : ignoredVariables) {
        trace::TraceMessage("Ignored in a run with capabilities: %s\r\n", name.c_str());
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) { // --help, --version: on stdout
        return app.exit(done);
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
