/*
 * Checks voice::EncodeMuLawSample against fixed codes and against a local reference encoder for
 * all 65536 samples, then checks that voice::EncodeMuLaw writes only as many codes as the shorter
 * of input and output holds.
 */
#include "voice/mulaw.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// The textbook G.711 mu-law encoder on the 14-bit magnitude: negative samples
// by one's complement, bias 33, clip at 0x1FFF, segment by the highest bit.
std::uint8_t ReferenceMuLaw(std::int16_t sample) {
    const int x = sample;
    // Example: 100 gives 25 + 33 = 58; 58 >> 6 is 0, so the segment is 1, low is 0xF - (29 & 0xF)
    // = 2, and the code is 0x72 | 0x80 = 0xF2.
    int magnitude = (x < 0 ? (~x) >> 2 : x >> 2) + 33;
    if (magnitude > 0x1FFF) {
        magnitude = 0x1FFF;
    }
    int segment = 1;
    for (int rest = magnitude >> 6; rest != 0; rest >>= 1) {
        ++segment;
    }
    const int high = 8 - segment;
    const int low = 0xF - ((magnitude >> segment) & 0xF);
    int code = (high << 4) | low;
    if (x >= 0) {
        code |= 0x80;
    }
    return static_cast<std::uint8_t>(code);
}

TEST(MuLaw, KnownCodes) {
    const struct {
        std::int16_t sample;
        std::uint8_t code;
    } cases[] = {{0, 0xFF},    {-1, 0x7F},    {100, 0xF2},    {-100, 0x73},  {1000, 0xCE},
                 {8000, 0xA0}, {32767, 0x80}, {-32768, 0x00}, {32635, 0x80}, {-2, 0x7F}};
    for (const auto& c : cases) {
        EXPECT_EQ(voice::EncodeMuLawSample(c.sample), c.code) << "sample " << c.sample;
    }
}

TEST(MuLaw, EverySampleMatchesTheReference) {
    for (int s = std::numeric_limits<std::int16_t>::min();
         s <= std::numeric_limits<std::int16_t>::max(); ++s) {
        const auto sample = static_cast<std::int16_t>(s);
        // ASSERT stops at the first mismatch instead of reporting up to 65536 failures.
        ASSERT_EQ(voice::EncodeMuLawSample(sample), ReferenceMuLaw(sample)) << "sample " << s;
    }
}

TEST(MuLaw, BufferEncodesAsManyAsBothSidesHold) {
    const std::vector<std::int16_t> samples = {0, -1, 100, -100};
    std::array<std::uint8_t, 3> out{};
    // Four samples into three slots: the count is the smaller side.
    EXPECT_EQ(voice::EncodeMuLaw(samples, out), 3U);
    EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0xFF, 0x7F, 0xF2}));

    std::array<std::uint8_t, 8> wide{};
    EXPECT_EQ(voice::EncodeMuLaw(samples, wide), 4U);
    EXPECT_EQ(wide[3], 0x73);
    // The array starts zeroed, so a 0 here shows the encoder wrote nothing past the fourth code.
    EXPECT_EQ(wide[4], 0x00); // untouched
}

} // namespace
