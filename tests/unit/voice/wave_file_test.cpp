#include "voice/mulaw.h"
#include "voice/wave_file.h"

#include "platform/unique_fd.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace {

std::uint32_t Le32(const std::string& file, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(file[offset + i]);
    }
    return value;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 440 Hz tone of `seconds` at 8 kHz, as the capture hands it over.
std::vector<std::byte> Tone(double seconds) {
    const auto count = static_cast<std::size_t>(seconds * 8000);
    std::vector<std::byte> pcm(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        const auto sample = static_cast<std::int16_t>(
            12000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 8000));
        std::memcpy(pcm.data() + 2 * i, &sample, 2);
    }
    return pcm;
}

TEST(MuLawWave, HeaderIsTheFixedFortySixBytes) {
    const std::vector<std::byte> pcm(8); // four silent samples
    const std::string file = voice::BuildMuLawWave(pcm);
    const std::string expected("RIFF\x2A\0\0\0WAVEfmt "
                               "\x12\0\0\0\x07\0\x01\0\x40\x1F\0\0\x40\x1F\0\0\x01\0\x08\0\0\0"
                               "data\x04\0\0\0\xFF\xFF\xFF\xFF",
                               50);
    EXPECT_EQ(file, expected);
}

TEST(MuLawWave, SizesOfAFullAndAnEarlyStoppedRecording) {
    const std::vector<std::byte> buffer = Tone(3); // the 3 s buffer: 48000 bytes
    ASSERT_EQ(buffer.size(), 48000U);
    const struct {
        std::size_t recorded;
        std::size_t fileSize;
        std::uint32_t riff;
        std::uint32_t data;
    } cases[] = {
        {0, 24046, 24038, 24000},     // the buffer filled: recordedBytes says nothing
        {48000, 24046, 24038, 24000}, // full, counted
        {19200, 9646, 9638, 9600},    // stopped after 1.2 s
        {19201, 9646, 9638, 9600},    // an odd byte is no sample
        {99999, 24046, 24038, 24000}, // a count beyond the buffer never reads past it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        const std::size_t n = voice::PcmBytesToEncode(buffer.size(), c.recorded, 3);
        const std::string file = voice::BuildMuLawWave(std::span(buffer).first(n));
        EXPECT_EQ(file.size(), c.fileSize);
        EXPECT_EQ(Le32(file, 4), c.riff);
        EXPECT_EQ(Le32(file, 42), c.data);
    }
}

TEST(MuLawWave, DataIsOneCodePerSample) {
    const std::vector<std::byte> pcm = Tone(0.01);
    const std::string file = voice::BuildMuLawWave(pcm);
    ASSERT_EQ(file.size(), 46U + pcm.size() / 2);
    for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
        std::int16_t sample = 0;
        std::memcpy(&sample, pcm.data() + 2 * i, 2);
        ASSERT_EQ(static_cast<unsigned char>(file[46 + i]), voice::EncodeMuLawSample(sample));
    }
}

TEST(MuLawWave, BytesToEncode) {
    const struct {
        std::size_t buffer, recorded;
        unsigned seconds;
        std::size_t expected;
    } cases[] = {
        {48000, 0, 3, 48000},
        {48000, 19200, 3, 19200},
        {48000, 60000, 3, 48000},
        {0, 0, 3, 0},
        {0, 19200, 3, 0},     // capture never started: no buffer
        {32000, 0, 3, 32000}, // a smaller buffer than the length says
        {16000 * 65535, 0, 65535, 16000U * 65535U},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(voice::PcmBytesToEncode(c.buffer, c.recorded, c.seconds), c.expected)
            << c.buffer << " " << c.recorded << " " << c.seconds;
    }
}

// What the recorder hands to the upload: the file for the bytes it counted,
// from the descriptor's position on; a failed write is told.
TEST(MuLawWave, WriteGoesOutWholeAndTellsAFailure) {
    testsupport::TempDir dir;
    const std::vector<std::byte> buffer = Tone(3);
    const std::string path = dir / "message.wav";
    {
        const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_TRUE(voice::WriteMuLawWave(fd.Get(), buffer, 19200, 3));
        // Nothing captured at all still makes a well-formed, empty file.
        ASSERT_TRUE(voice::WriteMuLawWave(fd.Get(), {}, 0, 3));
    }
    const std::string file = ReadFile(path);
    const std::string full = voice::BuildMuLawWave(std::span(buffer).first(19200));
    EXPECT_EQ(file.substr(0, full.size()), full);
    EXPECT_EQ(file.size(), full.size() + 46U);

    const platform::UniqueFd readOnly(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(voice::WriteMuLawWave(readOnly.Get(), buffer, 0, 1));
}

} // namespace
