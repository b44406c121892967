/*
 * Checks that ctl::AddAdapterOption accepts both option spellings on a CLI11 command, refuses them
 * together, and lists only the newer one in help.
 */
#include "app/ctl/adapter_option.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The arguments after the command's name; the adapter it was given, or why it failed.
std::string Parse(std::vector<std::string> arguments) {
    // Parse builds a "discover" subcommand, puts its name before the arguments, and turns any
    // CLI11 parse error into a string beginning "error: ".
    CLI::App app("zelkorctl");
    CLI::App* discover = app.add_subcommand("discover");
    std::string adapter;
    ctl::AddAdapterOption(*discover, adapter, "Adapter to search on");
    arguments.insert(arguments.begin(), "discover");
    // CLI11's vector overload of parse expects the arguments in reverse order.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend()); // CLI11's order
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return std::string("error: ") + error.what();
    }
    return adapter;
}

TEST(AdapterOption, TakesBothSpellingsAndShowsOne) {
    EXPECT_EQ(Parse({"--adapter", "eth1"}), "eth1");
    EXPECT_EQ(Parse({"--adapter=3"}), "3");
    EXPECT_EQ(Parse({"--interface", "eth1"}), "eth1"); // what older scripts say
    // Without the option, the adapter is left as the empty string.
    EXPECT_EQ(Parse({}), "");
    // Giving both spellings at once must be a parse error.
    EXPECT_EQ(Parse({"--adapter", "eth1", "--interface", "eth2"}).rfind("error: ", 0), 0u);

    CLI::App app("zelkorctl");
    std::string adapter;
    ctl::AddAdapterOption(app, adapter, "Adapter to search on");
    const std::string help = app.help();
    EXPECT_NE(help.find("--adapter"), std::string::npos) << help;
    // The older spelling is accepted but hidden from help.
    EXPECT_EQ(help.find("--interface"), std::string::npos) << help;
}

} // namespace
