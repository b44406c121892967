/*
 * Checks the multipart body builder byte for byte: fields sorted by name before the file part, the
 * file copied as it is, and the closing line. It also checks which inputs give no body at all,
 * which field names IsValidFieldName accepts, and that BoundaryGenerator gives the same sequence
 * in every run, in a fixed 43-character format.
 */
#include "voice/multipart.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Each delimiter line in the body is this boundary with two more dashes in front.
const std::string kBoundary = "---------------------------0000123400005678";

TEST(MultipartBody, FieldsInNameOrderThenTheFileAndTheClosingLine) {
    // Given zeta first, yet Alpha comes out first, and the value's quotes pass through unescaped.
    const voice::FormFields fields = {{"zeta", "last"}, {"Alpha", "first \"quoted\""}};
    // The length keeps the embedded NUL; with the CRLF and "--x" it shows that file bytes are
    // copied without escaping.
    const std::string file("RIFF\0\r\n--x", 10);
    const auto body =
        voice::BuildMultipartBody(kBoundary, fields, "voice", "/tmp/tmpwav7.wav", file);
    ASSERT_TRUE(body);
    const std::string expected =
        "-----------------------------0000123400005678\r\n"
        "Content-Disposition: form-data; name=\"Alpha\"\r\n"
        "\r\n"
        "first \"quoted\"\r\n"
        "-----------------------------0000123400005678\r\n"
        "Content-Disposition: form-data; name=\"zeta\"\r\n"
        "\r\n"
        "last\r\n"
        "-----------------------------0000123400005678\r\n"
        "Content-Disposition: form-data; name=\"voice\"; filename=\"/tmp/tmpwav7.wav\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "\r\n" +
        file +
        "\r\n"
        "-----------------------------0000123400005678--\r\n";
    EXPECT_EQ(*body, expected);
}

TEST(MultipartBody, WithoutFieldsOnlyTheFilePart) {
    const auto body = voice::BuildMultipartBody(kBoundary, {}, "file", "a b/\xC3\xA9.wav", "12");
    ASSERT_TRUE(body);
    EXPECT_EQ(*body,
              "-----------------------------0000123400005678\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"a b/\xC3\xA9.wav\"\r\n"
              "Content-Type: application/octet-stream\r\n"
              "\r\n"
              "12\r\n"
              "-----------------------------0000123400005678--\r\n");
}

// An empty boundary, part name, path or file content each give no body.
TEST(MultipartBody, NothingWithoutBoundaryPartNamePathOrBytes) {
    EXPECT_FALSE(voice::BuildMultipartBody("", {}, "file", "/p", "x"));
    EXPECT_FALSE(voice::BuildMultipartBody(kBoundary, {}, "", "/p", "x"));
    EXPECT_FALSE(voice::BuildMultipartBody(kBoundary, {}, "file", "", "x"));
    EXPECT_FALSE(voice::BuildMultipartBody(kBoundary, {}, "file", "/p", ""));
}

TEST(MultipartBody, FieldNames) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"file", true},
        {" ~!#", true},
        {"a\x7F", true},
        {"", false},
        {"a\"b", false},
        {"a\rb", false},
        {std::string("a\0b", 3), false},
        {"\x1F", false},
        {"caf\xC3\xA9", false}, // above 127
    };
    for (const auto& c : cases) {
        EXPECT_EQ(voice::IsValidFieldName(c.name), c.valid) << '"' << c.name << '"';
    }
}

TEST(Boundary, SameSequenceEveryRunInRangeAndFormat) {
    voice::BoundaryGenerator a;
    voice::BoundaryGenerator b;
    // Pinned: the first boundary of every run.
    EXPECT_EQ(a.NextBoundary(), "---------------------------000041C60000167E");
    // A fresh generator's first two Next values are the two hex groups of a's first boundary, so
    // NextBoundary draws two values per boundary.
    EXPECT_EQ(b.Next(), 0x41C6U);
    EXPECT_EQ(b.Next(), 0x167EU);
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string boundary = a.NextBoundary();
        // 27 dashes, then two groups of four zeros and four uppercase hex digits: 27 + 8 + 8 = 43.
        ASSERT_EQ(boundary.size(), 43U);
        ASSERT_EQ(boundary.substr(0, 31), std::string(27, '-') + "0000");
        ASSERT_EQ(boundary.substr(35, 4), "0000");
        seen.insert(boundary);
        ASSERT_LE(b.Next(), 32767U);
    }
    // A few repeats among the 500 are allowed; more than 495 distinct are required.
    EXPECT_GT(seen.size(), 495U);
}

} // namespace
