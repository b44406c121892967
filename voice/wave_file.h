// The voice message's file: 8 kHz mono G.711 mu-law in a WAV container with a
// fixed 46-byte header (an 18-byte format chunk, no other chunk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace voice {

inline constexpr std::size_t kMuLawWaveHeaderSize = 46;
// Bytes of 16-bit mono PCM at 8 kHz per second of recording.
inline constexpr std::size_t kPcmBytesPerSecond = 16000;

// The PCM bytes of a recording that go into the file: recordedBytes, or the
// whole of `seconds` when nothing was counted, and never more than the buffer
// holds (the capture may have stopped before filling it, or never started).
std::size_t PcmBytesToEncode(std::size_t bufferSize, std::size_t recordedBytes, unsigned seconds);

// The whole file for native-endian 16-bit PCM: header and one mu-law byte per
// complete sample (an odd trailing byte is dropped).
std::string BuildMuLawWave(std::span<const std::byte> pcm);

// Writes the file for the first PcmBytesToEncode(...) bytes of buffer to the
// open descriptor fd (from its current position). False when a write fails.
bool WriteMuLawWave(int fd, std::span<const std::byte> buffer, std::size_t recordedBytes,
                    unsigned seconds);

} // namespace voice
