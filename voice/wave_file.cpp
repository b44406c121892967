#include "voice/wave_file.h"

#include "platform/write_all.h"
#include "voice/mulaw.h"

#include <algorithm>
#include <cstring>

namespace voice {

namespace {

void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
}

} // namespace

std::size_t PcmBytesToEncode(std::size_t bufferSize, std::size_t recordedBytes, unsigned seconds) {
    const std::size_t wanted =
        recordedBytes != 0 ? recordedBytes : kPcmBytesPerSecond * std::size_t{seconds};
    return std::min(wanted, bufferSize);
}

std::string BuildMuLawWave(std::span<const std::byte> pcm) {
    const std::size_t count = pcm.size() / 2;
    // The container's sizes are 32-bit; a buffer beyond that cannot be written
    // truthfully, so it is cut to what the header can state.
    const std::size_t dataLength = std::min<std::size_t>(count, 0xFFFFFFFFU - 38U);
    const auto length32 = static_cast<std::uint32_t>(dataLength);

    std::string file;
    file.reserve(kMuLawWaveHeaderSize + dataLength);
    file += "RIFF";
    PutLe(file, length32 + 38U, 4);
    file += "WAVE";
    file += "fmt ";
    PutLe(file, 18, 4);   // format chunk size
    PutLe(file, 7, 2);    // mu-law
    PutLe(file, 1, 2);    // channels
    PutLe(file, 8000, 4); // samples per second
    PutLe(file, 8000, 4); // bytes per second
    PutLe(file, 1, 2);    // block align
    PutLe(file, 8, 2);    // bits per sample
    PutLe(file, 0, 2);    // extra format bytes
    file += "data";
    PutLe(file, length32, 4);

    // The capture hands over bytes with no alignment promise: copy each sample out.
    for (std::size_t i = 0; i < dataLength; ++i) {
        std::int16_t sample = 0;
        std::memcpy(&sample, pcm.data() + 2 * i, sizeof sample);
        file.push_back(static_cast<char>(EncodeMuLawSample(sample)));
    }
    return file;
}

bool WriteMuLawWave(int fd, std::span<const std::byte> buffer, std::size_t recordedBytes,
                    unsigned seconds) {
    const std::size_t n = PcmBytesToEncode(buffer.size(), recordedBytes, seconds);
    return static_cast<bool>(platform::WriteAll(fd, BuildMuLawWave(buffer.first(n))));
}

} // namespace voice
