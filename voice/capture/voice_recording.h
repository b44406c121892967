// Recording one buffer of 8 kHz mono 16-bit samples from the default input
// through the sound server (Qt Multimedia's QAudioSource in push mode).
//
// The source lives on an audio thread of the recorder's own: it delivers there,
// and a full buffer is reported from there, as a capture driver would from its
// own thread. The calls below come from one other thread (the GUI's) and wait
// for the audio thread where they touch the source.
#pragma once

#include "voice/capture/texts.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace voice {

struct WaveFormat {
    std::uint16_t formatTag = 1; // PCM
    std::uint16_t channels = 1;
    std::uint32_t samplesPerSec = 8000;
    std::uint32_t avgBytesPerSec = 16000;
    std::uint16_t blockAlign = 2;
    std::uint16_t bitsPerSample = 16;
};

// What recording shares with playback: the format, the one sample buffer, the
// last result and its text.
class VoiceBase {
  public:
    VoiceBase() = default;
    virtual ~VoiceBase();
    VoiceBase(const VoiceBase&) = delete;
    VoiceBase& operator=(const VoiceBase&) = delete;

    // Stores the text for a failing result; a success keeps the text there was.
    void SetErrorText(std::uint32_t result);
    std::string ErrorText() const;
    std::uint32_t LastResult() const { return lastResult_.load(); }
    const WaveFormat& Format() const { return format_; }

    bool HasBuffer() const { return buffer_ != nullptr; }
    std::size_t BufferBytes() const { return bufferBytes_; }

  protected:
    // Stores result as the last one and sets its text.
    void Store(WaveResult result);

    WaveFormat format_;
    std::atomic<std::uint32_t> lastResult_{0};
    std::unique_ptr<std::int16_t[]> buffer_;
    std::size_t bufferBytes_ = 0;

  private:
    mutable std::mutex textMutex_; // the audio thread sets texts too
    std::string errorText_;
};

class VoiceRecording : public VoiceBase {
  public:
    // Called when a recording has ended: from the audio thread when the buffer
    // filled, from the caller's thread when StopRecording ran.
    using DoneCallback = std::function<void(VoiceRecording&)>;

    VoiceRecording();
    // Closes the device (the source is stopped and goes with its thread).
    ~VoiceRecording() override;

    // A new buffer for seconds of samples (16000 bytes a second; the old one
    // is released first). False, with no buffer, when it cannot be had.
    bool AllocBuffer(unsigned seconds);
    // Releases the buffer (no sample is written into it any more).
    void ReleaseBuffer();

    // Opens the default input. False when it is open already (it stays open
    // and usable: not an error) or cannot be opened (no sound server, no input
    // device, the format refused: the result and its text say which).
    bool OpenDevice();
    bool DeviceOpen() const { return device_ != nullptr; }

    // Clears the stopping flag and the counts, installs done and starts
    // filling the buffer from its beginning. False without a buffer or an
    // open device, or when the source does not start.
    bool StartRecording(DoneCallback done);
    // The user's stop: the stopping flag first (so the audio side reports no
    // full buffer any more), then the source stopped, the received count
    // taken, and the done callback (also without a device). False when no
    // device was open.
    bool StopRecording();
    // Forgets the done callback; a notification in flight has ended when this
    // returns.
    void ClearDoneCallback();

    // Bytes received when the recording was stopped, never more than the
    // buffer; 0 after a full buffer (it stands for the whole buffer).
    std::size_t RecordedBytes() const { return recordedBytes_.load(); }
    // What the buffer really holds: the bytes received since the start.
    std::span<const std::byte> Captured() const;
    bool Stopping() const { return stopping_.load(); }

    // The error text while the current recording is not capturing (it did not
    // start, or the source failed during it); nullopt while it captures.
    std::optional<std::string> CaptureFailure() const;

  protected:
    virtual void OnRecordingDone();

  private:
    class AudioSide;

    void OnBufferFull();

    std::unique_ptr<AudioSide> device_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> recordedBytes_{0};
    std::atomic<bool> captureFailed_{false};
    std::mutex doneMutex_;
    DoneCallback done_;
};

} // namespace voice
