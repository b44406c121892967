#include "discovery/device_text.h"

#include <gtest/gtest.h>

#include <array>
#include <iconv.h>
#include <optional>
#include <string>

namespace {

using discovery::DeviceTextToUtf8;

TEST(DeviceText, Utf8StaysAndTheRestIsWindows1252) {
    struct Case {
        std::string sent;
        std::string shown;
    };
    const Case cases[] = {
        {"Front door", "Front door"},
        {"", ""},
        {"Z\xC3\xBCrich", "Z\u00fcrich"}, // UTF-8
        {"Z\xFCrich", "Z\u00fcrich"},     // the same name in Windows-1252
        {"\x80 5 \x85", "\u20ac 5 \u2026"},
        {"\x9F\xA0\xFF", "\u0178\u00a0\u00ff"},
        // Unassigned in Windows-1252: the C1 control of the same value.
        {"a\x81\x8D\x8F\x90\x9D", "a\u0081\u008d\u008f\u0090\u009d"},
        // One stray byte makes the whole text Windows-1252, its UTF-8 pairs too.
        {"\xC3\xBC\xFC", "\u00c3\u00bc\u00fc"},
        // Not UTF-8: an overlong '/', a surrogate, a sequence cut at the end.
        {"\xC0\xAF", "\u00c0\u00af"},
        {"\xED\xA0\x80", "\u00ed\u00a0\u20ac"},
        {"Z\xC3", "Z\u00c3"},
        {"\xF0\x9F\x94\x94 Bell", "\xF0\x9F\x94\x94 Bell"}, // four bytes are UTF-8 too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceTextToUtf8(c.sent), c.shown) << c.sent;
        // What is shown reads the same a second time.
        EXPECT_EQ(DeviceTextToUtf8(c.shown), c.shown) << c.sent;
    }
}

// The system's converter as the independent reading of each byte; nullopt
// where it has none.
std::optional<std::string> SystemWindows1252(char byte) {
    const iconv_t converter = iconv_open("UTF-8", "WINDOWS-1252");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::array<char, 8> out{};
    char* in = &byte;
    std::size_t inLeft = 1;
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(converter, &in, &inLeft, &outAt, &outLeft);
    iconv_close(converter);
    if (done == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    return std::string(out.data(), outAt);
}

TEST(DeviceText, EveryHighByteAsTheSystemConvertsIt) {
    if (!SystemWindows1252('A')) {
        GTEST_SKIP() << "this system's iconv has no WINDOWS-1252";
    }
    for (int value = 0x80; value <= 0xFF; ++value) {
        const char byte = static_cast<char>(value);
        const std::optional<std::string> expected = SystemWindows1252(byte);
        const std::string c1Control = {'\xC2', byte};
        EXPECT_EQ(DeviceTextToUtf8(std::string(1, byte)), expected.value_or(c1Control))
            << "byte " << value;
    }
}

} // namespace
