/*
 * Checks the start-up helpers: command-line switch parsing, the repair decision, noting an adapter
 * that was switched to static in the INI file, and the access-code check.
 */
#include "app/access_code_dialog.h"
#include "app/startup.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"

#include <QString>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Switches match as case-insensitive substrings of the arguments after the program name joined by
// blanks, dash included. A blank inside the switch or a missing dash means no match, while text
// around it does not matter.
TEST(Switches, FoundAnywhereInAnyCase) {
    struct Case {
        std::vector<const char*> args;
        bool checkNetwork;
        bool tolvik;
    };
    const std::vector<Case> cases = {
        {{"prog"}, false, false},
        {{"prog", "-CHECK_NETWORK"}, true, false},
        {{"prog", "-check_network"}, true, false},
        {{"prog", "x-Tolvikx"}, false, true},
        {{"prog", "-tolvik-check_network"}, true, true},
        {{"prog", "-CHECK", "_NETWORK"}, false, false}, // arguments are joined by a blank
        {{"prog", "CHECK_NETWORK"}, false, false},
    };
    for (const Case& c : cases) {
        const app::Switches s = app::ParseSwitches(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(s.checkNetwork, c.checkNetwork) << c.args.back();
        EXPECT_EQ(s.tolvik, c.tolvik) << c.args.back();
    }
}

// Help and version must be a whole argument with exact case: "--help" and "-h" both give help, but
// "--HELP", "x--help" and "--versions" give nothing.
TEST(Switches, HelpAndVersionAreWholeArguments) {
    struct Case {
        std::vector<const char*> args;
        bool help;
        bool version;
    };
    const std::vector<Case> cases = {
        {{"prog", "--help"}, true, false},    {{"prog", "-TOLVIK", "-h"}, true, false},
        {{"prog", "--version"}, false, true}, {{"prog", "--HELP"}, false, false},
        {{"prog", "x--help"}, false, false},  {{"prog", "--versions"}, false, false},
    };
    for (const Case& c : cases) {
        const app::Switches s = app::ParseSwitches(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(s.help, c.help) << c.args.back();
        EXPECT_EQ(s.version, c.version) << c.args.back();
    }
}

// With a first argument of 0, the flag picks Continue or ExitAtOnce. Any nonzero value, 1 or -1,
// picks RestoreAtEnd or RepairThenExit.
TEST(Switches, RepairDecisionFollowsTheFlag) {
    using app::RepairDecision;
    EXPECT_EQ(app::DecideRepair(0, false), RepairDecision::Continue);
    EXPECT_EQ(app::DecideRepair(0, true), RepairDecision::ExitAtOnce);
    EXPECT_EQ(app::DecideRepair(1, false), RepairDecision::RestoreAtEnd);
    EXPECT_EQ(app::DecideRepair(1, true), RepairDecision::RepairThenExit);
    EXPECT_EQ(app::DecideRepair(-1, true), RepairDecision::RepairThenExit);
}

// Noting adapter 12 marks the request pending for that adapter and stores 1 under the General
// shut-down-incorrect key, so the state also survives in the INI file.
TEST(Switches, AnAdapterSwitchedToStaticIsRepairedAtExitAndAfterACrash) {
    testsupport::TempDir temp("zelkor-startup");
    settings::SetIniPath((temp / "dhcpsrv.ini").string());
    app::RestoreRequest request;
    app::NoteAdapterSwitchedToStatic(request, 12);
    EXPECT_TRUE(request.pending);
    EXPECT_EQ(request.adapter, 12U);
    EXPECT_EQ(settings::ReadIniInt(settings::kGeneral, settings::kShutDownIncorrectKey, 0), 1);
}

// Only the exact string passes; the empty string, a leading or trailing blank, one digit more or
// less, or a changed last digit are all refused.
TEST(AccessCode, OnlyTheWholeCodeOpensMaintenanceMode) {
    EXPECT_TRUE(app::IsAccessCodeCorrect(QStringLiteral("58104729")));
    for (const char* wrong : {"", " 58104729", "58104729 ", "581047290", "5810472", "58104728"})
        EXPECT_FALSE(app::IsAccessCodeCorrect(QString::fromLatin1(wrong))) << wrong;
}

} // namespace
