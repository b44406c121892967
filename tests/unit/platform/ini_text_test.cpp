/*
 * Tests the INI text functions and IniDocument, which both edit settings text held in memory. The
 * free functions take the text by reference, edit it in place and return whether they changed it.
 * IniDocument wraps one text, answers reads with a buffer size and defaults, and records through
 * Modified whether the text has to be written back.
 */
#include "platform/ini_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ini = platform::ini;

namespace {

// The text functions report whether they changed anything and leave the text
// alone when they did not.
TEST(IniTextTest, EditsReportWhatTheyDid) {
    // The text has a comment line, CRLF line ends and a quoted value followed by a blank, so every
    // edit below must keep those bytes.
    const std::string before = "; c\r\n[a]\r\nk = 'v' \r\n[b]\r\n";
    std::string text = before;
    // A value holding a line break would add a line "y=1" that reads back as a second key, so the
    // write is refused.
    EXPECT_FALSE(ini::SetKey(text, "a", "k", "x\ny=1"));
    // A section name holding "]" would end its own header early, so it is refused as well.
    EXPECT_FALSE(ini::SetKey(text, "a]", "k", "v"));
    EXPECT_FALSE(ini::DeleteKey(text, "a", "missing"));
    EXPECT_FALSE(ini::DeleteKey(text, "b", "k")) << "a key is looked up in its own section only";
    EXPECT_FALSE(ini::DeleteSection(text, "c"));
    EXPECT_EQ(text, before);

    // Names are trimmed and matched without case, and the value loses its blank and its quotes:
    // 'v' is read as v.
    EXPECT_EQ(ini::FindValue(text, " A ", "K"), "v");
    EXPECT_EQ(ini::FindValue(text, "b", "k"), std::nullopt);
    // The new key goes at the end of section b and takes the CRLF line end used by the rest of the
    // text.
    EXPECT_TRUE(ini::SetKey(text, "b", "n", "1"));
    EXPECT_EQ(text, "; c\r\n[a]\r\nk = 'v' \r\n[b]\r\nn=1\r\n");
    // The section's header and its key go, and the comment above it stays.
    EXPECT_TRUE(ini::DeleteSection(text, "A"));
    EXPECT_EQ(text, "; c\r\n[b]\r\nn=1\r\n");
    EXPECT_TRUE(ini::DeleteKey(text, "B", "N"));
    EXPECT_EQ(text, "; c\r\n[b]\r\n");
    EXPECT_EQ(ini::ListSections(text), std::vector<std::string>{"b"});
    EXPECT_TRUE(ini::ListKeys(text, "b").empty());
}

TEST(IniTextTest, DocumentTracksWhetherItMustBeWritten) {
    // The value is quoted and N has letters after its digits, which is what the reads below rely
    // on.
    platform::IniDocument doc("[S]\nK=\"abcdef\"\nN=12x\n");
    // The size counts a closing terminator as a C buffer does, so size 4 returns at most 3
    // characters: "abc".
    EXPECT_EQ(doc.ReadString("s", "k", "d", 4), "abc");
    // The default is cut the same way: "dflt" with size 3 gives "df".
    EXPECT_EQ(doc.ReadString("S", "none", "dflt", 3), "df");
    EXPECT_EQ(doc.ReadString("S", "K", "d", 0), "");
    // Only the leading digits are read, so "12x" gives 12.
    EXPECT_EQ(doc.ReadInt("S", "N", -1), 12);
    EXPECT_EQ(doc.ReadInt("S", "none", -1), -1);
    // Deleting a key or section that is not there succeeds without changing the text.
    EXPECT_TRUE(doc.DeleteKey("S", "none"));
    EXPECT_TRUE(doc.DeleteSection("none"));
    // An empty key name is refused, so it returns false and changes nothing.
    EXPECT_FALSE(doc.WriteString("S", "", "v"));
    EXPECT_FALSE(doc.Modified()) << "nothing was changed";

    EXPECT_TRUE(doc.DeleteKey("S", "K"));
    EXPECT_TRUE(doc.Modified());
    EXPECT_EQ(doc.Text(), "[S]\nN=12x\n");

    platform::IniDocument emptied("[S]\nK=1\n");
    // Emptying the text counts as a change, which is what makes an emptied file get written.
    emptied.ReplaceAll("");
    EXPECT_TRUE(emptied.Modified()) << "an emptied file must still be written";
    EXPECT_EQ(emptied.Keys("S"), std::vector<std::string>{});
}

} // namespace
