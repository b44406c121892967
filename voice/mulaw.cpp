#include "voice/mulaw.h"

#include <algorithm>

namespace voice {

std::uint8_t EncodeMuLawSample(std::int16_t sample) {
    int magnitude = sample;
    unsigned code = 0xEF;
    if (sample < 0) {
        magnitude = -magnitude - 1;
        code = 0x6F;
    }
    magnitude = std::min(magnitude + 0x84, 0x7F00) >> 3;
    // Each shift finds one bit of the segment number; the XORs put it into the
    // (inverted) code while the mantissa keeps its top five bits, the first of
    // which is the implied one that the XOR with the code removes.
    if (magnitude >= 0x100) {
        magnitude >>= 4;
        code ^= 0x40;
    }
    if (magnitude >= 0x40) {
        magnitude >>= 2;
        code ^= 0x20;
    }
    if (magnitude >= 0x20) {
        magnitude >>= 1;
        code ^= 0x10;
    }
    return static_cast<std::uint8_t>((code ^ static_cast<unsigned>(magnitude)) & 0xFFU);
}

std::size_t EncodeMuLaw(std::span<const std::int16_t> samples, std::span<std::uint8_t> output) {
    const std::size_t count = std::min(samples.size(), output.size());
    for (std::size_t i = 0; i < count; ++i) {
        output[i] = EncodeMuLawSample(samples[i]);
    }
    return count;
}

} // namespace voice
