#include "app/ctl/table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TableCells, CutPadAndMadeHarmless) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string cell;
        std::string last;
    };
    const Case cases[] = {
        {"DO-7", 6, "DO-7  ", "DO-7"},
        {"Front", 5, "Front", "Front"},
        {"Front door", 6, "Front\u2026", "Front\u2026"},
        // Widths count characters: "Tür" is four bytes, three columns.
        {"T\u00fcr 2", 6, "T\u00fcr 2 ", "T\u00fcr 2"},
        {"\u00c4\u00c4\u00c4\u00c4", 3, "\u00c4\u00c4\u2026", "\u00c4\u00c4\u2026"},
        // A device's escape sequence never reaches the terminal.
        {"a\x1b[2Jb\n", 8, "a?[2Jb? ", "a?[2Jb?"},
        // So is a C1 control in UTF-8 (U+009B, CSI); U+00A0 next to it is text.
        {"a\u009b2J\u00a0", 6, "a?2J\u00a0 ", "a?2J\u00a0"},
        {"", 3, "   ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ctl::Cell(c.text, c.width), c.cell) << c.text;
        EXPECT_EQ(ctl::LastCell(c.text, c.width), c.last) << c.text;
        EXPECT_LE(ctl::DisplayWidth(ctl::LastCell(c.text, c.width)), c.width) << c.text;
    }
}

TEST(AdapterFacts, LinkWords) {
    using platform::OperState;
    struct Case {
        bool adminUp;
        int carrier;
        OperState state;
        const char* word;
    };
    const Case cases[] = {
        {true, 1, OperState::Up, "up"},
        {true, 0, OperState::Up, "no-carrier"}, // the cable just went
        {true, -1, OperState::LowerLayerDown, "no-carrier"},
        // Switched off: not a missing cable, whatever the carrier says.
        {false, 0, OperState::Down, "down"},
        {false, 1, OperState::Up, "down"},
        {true, 1, OperState::Dormant, "dormant"},
    };
    for (const Case& c : cases) {
        platform::LinkRecord link;
        link.adminUp = c.adminUp;
        link.carrier = c.carrier;
        link.operState = c.state;
        EXPECT_STREQ(ctl::LinkWord(link), c.word)
            << c.adminUp << " " << c.carrier << " " << static_cast<int>(c.state);
    }
}

TEST(AdapterFacts, PrefixLengths) {
    EXPECT_EQ(ctl::PrefixLength("255.255.0.0"), 16);
    EXPECT_EQ(ctl::PrefixLength("255.255.255.0"), 24);
    EXPECT_EQ(ctl::PrefixLength("255.255.255.255"), 32);
    EXPECT_EQ(ctl::PrefixLength("0.0.0.0"), 0);
    EXPECT_EQ(ctl::PrefixLength("255.0.255.0"), -1);
    EXPECT_EQ(ctl::PrefixLength("no mask"), -1);
}

} // namespace
