#include "voice/capture/voice_recording.h"

#include "voice/capture/capture_sink.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <new>

namespace voice {

const char* WaveResultText(std::uint32_t result) {
    switch (static_cast<WaveResult>(result)) {
    case WaveResult::MMSYSERR_NOERROR:
        return nullptr;
    case WaveResult::MMSYSERR_BADDEVICEID:
        return texts::kBadDeviceId;
    case WaveResult::MMSYSERR_ALLOCATED:
        return texts::kAllocated;
    case WaveResult::MMSYSERR_NODRIVER:
        return texts::kNoDriver;
    case WaveResult::MMSYSERR_NOMEM:
        return texts::kNoMemory;
    case WaveResult::MMSYSERR_NOTSUPPORTED:
        return texts::kNotSupported;
    case WaveResult::WAVERR_BADFORMAT:
        return texts::kBadFormat;
    case WaveResult::WAVERR_STILLPLAYING:
        return texts::kStillPlaying;
    case WaveResult::WAVERR_UNPREPARED:
        return texts::kUnprepared;
    case WaveResult::WAVERR_SYNC:
        return texts::kSync;
    default:
        return texts::kUnspecified;
    }
}

namespace {

// A source's error as the result a capture driver would give: the sound
// server unreachable or gone is a missing driver, a stream that would not
// open a device held elsewhere, anything else unspecified. An underrun is no
// failure here (the sink never refuses bytes).
WaveResult FromAudioError(QAudio::Error error) {
    switch (error) {
    case QAudio::NoError:
    case QAudio::UnderrunError:
        return WaveResult::MMSYSERR_NOERROR;
    case QAudio::OpenError:
        return WaveResult::MMSYSERR_ALLOCATED;
    case QAudio::FatalError:
        return WaveResult::MMSYSERR_NODRIVER;
    case QAudio::IOError:
    default:
        return WaveResult::MMSYSERR_ERROR;
    }
}

} // namespace

// The source and the sink it pushes into, on a thread of their own. Every
// call waits until the audio thread has done its part.
class VoiceRecording::AudioSide {
  public:
    using ErrorHandler = std::function<void(WaveResult)>;

    static std::unique_ptr<AudioSide> Open(WaveResult& result, ErrorHandler onError) {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            result = WaveResult::MMSYSERR_NODRIVER;
            return nullptr;
        }
        QAudioFormat format;
        format.setSampleRate(8000);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format)) {
            result = WaveResult::WAVERR_BADFORMAT;
            return nullptr;
        }
        result = WaveResult::MMSYSERR_NOERROR;
        return std::unique_ptr<AudioSide>(new AudioSide(device, format, std::move(onError)));
    }

    ~AudioSide() {
        // The source stops as it goes, without telling anyone.
        Run([this] {
            QObject::disconnect(source_, nullptr, context_, nullptr);
            delete source_;
            delete sink_;
            source_ = nullptr;
            sink_ = nullptr;
        });
        // The thread deletes it on its way out.
        context_->deleteLater();
        thread_.quit();
        thread_.wait();
    }

    AudioSide(const AudioSide&) = delete;
    AudioSide& operator=(const AudioSide&) = delete;

    WaveResult Start(std::byte* data, std::size_t size, std::function<void()> onFull) {
        WaveResult result = WaveResult::MMSYSERR_NOERROR;
        Run([&] {
            // The stream stops once the buffer is full; the stop is queued, as
            // the sink reports from inside the source's delivery.
            sink_->Bind(data, size, [this, onFull = std::move(onFull)] {
                QMetaObject::invokeMethod(
                    context_,
                    [this] {
                        if (source_ != nullptr) {
                            source_->stop();
                        }
                    },
                    Qt::QueuedConnection);
                onFull();
            });
            source_->start(sink_);
            result = FromAudioError(source_->error());
            if (result != WaveResult::MMSYSERR_NOERROR ||
                source_->state() == QAudio::StoppedState) {
                if (result == WaveResult::MMSYSERR_NOERROR) {
                    result = WaveResult::MMSYSERR_ERROR;
                }
                sink_->Unbind();
            }
        });
        return result;
    }

    WaveResult Stop() {
        WaveResult result = WaveResult::MMSYSERR_NOERROR;
        Run([&] {
            source_->stop();
            result = FromAudioError(source_->error());
        });
        return result;
    }

    // Callable from any thread: the sink has its own lock.
    std::size_t Received() const { return sink_->Received(); }
    void Unbind() { sink_->Unbind(); }
    void Detach() { sink_->Bind(nullptr, 0, nullptr); }

  private:
    AudioSide(const QAudioDevice& device, const QAudioFormat& format, ErrorHandler onError)
        : onError_(std::move(onError)) {
        thread_.setObjectName(QStringLiteral("audio"));
        thread_.start();
        context_ = new QObject;
        context_->moveToThread(&thread_);
        Run([&] {
            source_ = new QAudioSource(device, format, context_);
            sink_ = new CaptureSink(context_);
            QObject::connect(source_, &QAudioSource::stateChanged, context_,
                             [this](QAudio::State state) {
                                 if (state != QAudio::StoppedState) {
                                     return;
                                 }
                                 const WaveResult result = FromAudioError(source_->error());
                                 if (result != WaveResult::MMSYSERR_NOERROR) {
                                     onError_(result);
                                 }
                             });
        });
    }

    template <typename Work> void Run(Work&& work) {
        QMetaObject::invokeMethod(context_, std::forward<Work>(work), Qt::BlockingQueuedConnection);
    }

    ErrorHandler onError_;
    QThread thread_;
    QObject* context_ = nullptr; // lives on thread_, parent of the two below
    QAudioSource* source_ = nullptr;
    CaptureSink* sink_ = nullptr;
};

VoiceBase::~VoiceBase() {
    buffer_.reset();
    std::lock_guard lock(textMutex_);
    errorText_.clear();
}

void VoiceBase::SetErrorText(std::uint32_t result) {
    const char* text = WaveResultText(result);
    if (text == nullptr) {
        return;
    }
    std::lock_guard lock(textMutex_);
    errorText_ = text;
}

std::string VoiceBase::ErrorText() const {
    std::lock_guard lock(textMutex_);
    return errorText_;
}

void VoiceBase::Store(WaveResult result) {
    lastResult_ = static_cast<std::uint32_t>(result);
    SetErrorText(static_cast<std::uint32_t>(result));
}

VoiceRecording::VoiceRecording() = default;

VoiceRecording::~VoiceRecording() {
    ClearDoneCallback();
    device_.reset();
}

bool VoiceRecording::AllocBuffer(unsigned seconds) {
    ReleaseBuffer();
    // In 32 bits as the format's fields multiply; 16000 bytes a second.
    const std::uint32_t bytes = std::uint32_t{format_.channels} * format_.bitsPerSample *
                                format_.samplesPerSec * std::uint32_t{seconds} / 8;
    // Not value-initialised: only received bytes are ever read, and a long
    // request must not touch every page of its buffer up front.
    buffer_.reset(new (std::nothrow) std::int16_t[bytes / 2]);
    if (buffer_ == nullptr) {
        Store(WaveResult::MMSYSERR_NOMEM);
        return false;
    }
    bufferBytes_ = bytes;
    return true;
}

void VoiceRecording::ReleaseBuffer() {
    if (device_ != nullptr) {
        device_->Detach();
    }
    buffer_.reset();
    bufferBytes_ = 0;
}

bool VoiceRecording::OpenDevice() {
    if (device_ != nullptr) {
        return false;
    }
    WaveResult result = WaveResult::MMSYSERR_NOERROR;
    device_ = AudioSide::Open(result, [this](WaveResult failure) {
        // The source failed while recording (the server went, the stream broke).
        Store(failure);
        captureFailed_ = true;
    });
    Store(result);
    return device_ != nullptr;
}

bool VoiceRecording::StartRecording(DoneCallback done) {
    stopping_ = false;
    {
        std::lock_guard lock(doneMutex_);
        done_ = std::move(done);
    }
    recordedBytes_ = 0;
    captureFailed_ = false;
    // Without a device there is nothing to call: the text of the failed open
    // stays, since it says why.
    if (buffer_ == nullptr || device_ == nullptr) {
        if (device_ != nullptr) {
            device_->Detach();
        }
        captureFailed_ = true;
        return false;
    }
    const WaveResult result = device_->Start(reinterpret_cast<std::byte*>(buffer_.get()),
                                             bufferBytes_, [this] { OnBufferFull(); });
    Store(result);
    if (result != WaveResult::MMSYSERR_NOERROR) {
        captureFailed_ = true;
        return false;
    }
    return true;
}

bool VoiceRecording::StopRecording() {
    // First: a buffer that comes back from now on is no completion.
    stopping_ = true;
    // Without a device there is nothing to stop, and nothing was received.
    const bool open = device_ != nullptr;
    if (open) {
        Store(device_->Stop());
        // What the sink took, not the stream's clock: that runs ahead of the
        // delivery, and a stop drops what was not delivered yet.
        recordedBytes_ = std::min(device_->Received(), bufferBytes_);
        // The buffer is ours again; giving it back cannot fail.
        device_->Unbind();
        lastResult_ = static_cast<std::uint32_t>(WaveResult::MMSYSERR_NOERROR);
    }
    OnRecordingDone();
    return open;
}

void VoiceRecording::ClearDoneCallback() {
    std::lock_guard lock(doneMutex_);
    done_ = nullptr;
}

std::span<const std::byte> VoiceRecording::Captured() const {
    if (buffer_ == nullptr || device_ == nullptr) {
        return {};
    }
    const std::size_t received = std::min(device_->Received(), bufferBytes_);
    return {reinterpret_cast<const std::byte*>(buffer_.get()), received};
}

std::optional<std::string> VoiceRecording::CaptureFailure() const {
    if (!captureFailed_) {
        return std::nullopt;
    }
    std::string text = ErrorText();
    if (text.empty()) {
        text = texts::kUnspecified;
    }
    return text;
}

void VoiceRecording::OnRecordingDone() {
    std::lock_guard lock(doneMutex_);
    if (done_) {
        done_(*this);
    }
}

void VoiceRecording::OnBufferFull() {
    // The audio thread: the buffer is full and the sink has let go of it.
    if (stopping_) {
        return;
    }
    Store(WaveResult::MMSYSERR_NOERROR);
    OnRecordingDone();
}

} // namespace voice
