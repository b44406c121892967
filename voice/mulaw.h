// G.711 mu-law encoding of signed 16-bit PCM, as the voice message's WAV file
// carries it (one code byte per sample).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace voice {

// The mu-law code of one sample. Negative samples are taken by their one's
// complement, so -1 and 0 land in the two smallest segments of each sign.
std::uint8_t EncodeMuLawSample(std::int16_t sample);

// Encodes min(samples.size(), output.size()) samples into output and returns
// how many bytes it wrote.
std::size_t EncodeMuLaw(std::span<const std::int16_t> samples, std::span<std::uint8_t> output);

} // namespace voice
