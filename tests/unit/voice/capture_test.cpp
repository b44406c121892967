// The capture classes: the sink that owns no byte past its buffer, the result
// texts, and the recorder against the run's sound server (a 440 Hz tone) or,
// in the NoSoundServer suite, against none.
#include "voice/capture/capture_sink.h"
#include "voice/capture/voice_recording.h"

#include <QTest>
#include <QThread>
#include <array>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace voice {
namespace {

// Rising zero crossings per second of 8 kHz 16-bit samples.
double CrossingsPerSecond(std::span<const std::byte> pcm) {
    std::vector<std::int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0)
            ++crossings;
    }
    return samples.empty() ? 0.0 : crossings * 8000.0 / static_cast<double>(samples.size());
}

// Counts the notifications and the threads they came from.
struct DoneLog {
    std::atomic<int> count{0};
    std::atomic<bool> offMainThread{false};
    VoiceRecording::DoneCallback Callback() {
        return [this](VoiceRecording&) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                offMainThread = true;
            ++count;
        };
    }
};

TEST(WaveResultText, StoresTheTextOfEachResult) {
    const std::array<std::pair<std::uint32_t, const char*>, 11> cases{{
        {2, "Specified device identifier is out of range."},
        {4, "Specified resource is already allocated."},
        {6, "No device driver is present. "},
        {7, "Unable to allocate or lock memory. "},
        {8, "Specified device is synchronous and does not support pausing. "},
        {32, "Attempted to open with an unsupported waveform-audio format."},
        {33, "The buffer pointed to by the pwh parameter is still in the queue."},
        {34, "The buffer pointed to by the pwh parameter hasn't been prepared. "},
        {35, "The device is synchronous but waveOutOpen was calledwithout using the "
             "WAVE_ALLOWSYNC flag. "},
        {5, "Unspecified error"},
        {1000, "Unspecified error"},
    }};
    for (const auto& [result, text] : cases) {
        VoiceRecording recorder;
        recorder.SetErrorText(result);
        EXPECT_EQ(recorder.ErrorText(), text) << result;
        // A success afterwards keeps the failure's text.
        recorder.SetErrorText(0);
        EXPECT_EQ(recorder.ErrorText(), text) << result;
    }
}

TEST(CaptureSink, NothingLandsPastTheBufferAndFullIsReportedOnce) {
    std::array<std::byte, 14> memory{};
    memory.fill(std::byte{0x55});
    CaptureSink sink;
    int full = 0;
    sink.Bind(memory.data(), 10, [&] { ++full; });
    const std::array<char, 6> chunk{1, 2, 3, 4, 5, 6};
    // Every write is taken whole, so the source keeps delivering.
    EXPECT_EQ(sink.write(chunk.data(), 6), 6);
    EXPECT_EQ(sink.Received(), 6U);
    EXPECT_EQ(full, 0);
    EXPECT_EQ(sink.write(chunk.data(), 6), 6);
    EXPECT_EQ(sink.write(chunk.data(), 6), 6);
    EXPECT_EQ(sink.Received(), 10U);
    EXPECT_EQ(full, 1);
    EXPECT_EQ(memory[9], std::byte{4});
    for (std::size_t i = 10; i < memory.size(); ++i)
        EXPECT_EQ(memory[i], std::byte{0x55}) << i;

    // After Unbind the buffer is the owner's: no byte more, the count stays.
    sink.Bind(memory.data(), 10, nullptr);
    EXPECT_EQ(sink.write(chunk.data(), 4), 4);
    sink.Unbind();
    EXPECT_EQ(sink.write(chunk.data(), 6), 6);
    EXPECT_EQ(sink.Received(), 4U);
    EXPECT_EQ(memory[4], std::byte{5}); // from the first round, untouched
}

TEST(VoiceRecording, BufferHoldsTheSecondsAsked) {
    VoiceRecording recorder;
    ASSERT_TRUE(recorder.AllocBuffer(3));
    EXPECT_EQ(recorder.BufferBytes(), 48000U);
    ASSERT_TRUE(recorder.AllocBuffer(1));
    EXPECT_EQ(recorder.BufferBytes(), 16000U);
    EXPECT_TRUE(recorder.Captured().empty());
    recorder.ReleaseBuffer();
    EXPECT_FALSE(recorder.HasBuffer());
}

// A full buffer is reported from the audio thread; a stop after it reports
// again and counts no more than the buffer; the device stays open and records
// again.
TEST(VoiceRecording, FullBufferThenAStopThenASecondRecording) {
    VoiceRecording recorder;
    DoneLog log;
    ASSERT_TRUE(recorder.AllocBuffer(1));
    ASSERT_TRUE(recorder.OpenDevice()) << recorder.ErrorText();
    EXPECT_FALSE(recorder.OpenDevice()); // open already: not an error
    EXPECT_TRUE(recorder.DeviceOpen());
    ASSERT_TRUE(recorder.StartRecording(log.Callback())) << recorder.ErrorText();
    EXPECT_FALSE(recorder.CaptureFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count == 1; }, 5000));
    EXPECT_TRUE(log.offMainThread);
    EXPECT_EQ(recorder.RecordedBytes(), 0U); // stands for the whole buffer
    ASSERT_EQ(recorder.Captured().size(), 16000U);
    EXPECT_NEAR(CrossingsPerSecond(recorder.Captured()), 440.0, 15.0);

    EXPECT_TRUE(recorder.StopRecording());
    EXPECT_EQ(log.count, 2);
    EXPECT_EQ(recorder.RecordedBytes(), 16000U);

    DoneLog second;
    ASSERT_TRUE(recorder.AllocBuffer(1));
    EXPECT_FALSE(recorder.OpenDevice());
    ASSERT_TRUE(recorder.StartRecording(second.Callback()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.count == 1; }, 5000));
    EXPECT_EQ(recorder.Captured().size(), 16000U);
    EXPECT_EQ(log.count, 2);
}

// The stopping flag goes up first, the count is what was received, and the
// stream's delivery after the stop neither notifies nor writes.
TEST(VoiceRecording, StopBeforeFullCountsTheBytesReceived) {
    VoiceRecording recorder;
    DoneLog log;
    ASSERT_TRUE(recorder.AllocBuffer(3));
    ASSERT_TRUE(recorder.OpenDevice()) << recorder.ErrorText();
    ASSERT_TRUE(recorder.StartRecording(log.Callback()));
    QTest::qWait(1200);
    EXPECT_TRUE(recorder.StopRecording());
    EXPECT_TRUE(recorder.Stopping());
    EXPECT_EQ(log.count, 1);
    EXPECT_FALSE(log.offMainThread); // the stop notifies on the caller's thread
    const std::size_t counted = recorder.RecordedBytes();
    // 1.2 s is 19200 bytes; the server's latency keeps back some, and its
    // pipe may hand over up to a quarter second more at the start.
    EXPECT_GT(counted, 9600U);
    EXPECT_LE(counted, 19200U + 4800U);
    EXPECT_EQ(counted % 2, 0U);
    EXPECT_EQ(recorder.Captured().size(), counted);
    EXPECT_NEAR(CrossingsPerSecond(recorder.Captured()), 440.0, 20.0);
    QTest::qWait(300);
    EXPECT_EQ(log.count, 1);
    EXPECT_EQ(recorder.Captured().size(), counted);
}

// No sound server: the open fails with a text that says so, the start fails,
// and the user's stop still notifies, with nothing received.
TEST(NoSoundServer, StopStillFinishesWithNothingCaptured) {
    VoiceRecording recorder;
    DoneLog log;
    ASSERT_TRUE(recorder.AllocBuffer(3));
    EXPECT_FALSE(recorder.OpenDevice());
    EXPECT_FALSE(recorder.DeviceOpen());
    EXPECT_EQ(recorder.ErrorText(), "No device driver is present. ");
    EXPECT_FALSE(recorder.StartRecording(log.Callback()));
    EXPECT_EQ(recorder.CaptureFailure(), "No device driver is present. ");
    EXPECT_FALSE(recorder.StopRecording());
    EXPECT_EQ(log.count, 1);
    EXPECT_EQ(recorder.RecordedBytes(), 0U);
    EXPECT_TRUE(recorder.Captured().empty());
}

} // namespace
} // namespace voice
