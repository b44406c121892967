// The voice recorder (template 136): records the requested seconds, shows the
// progress, lets the user stop early, and hands the recording to a finish hook
// (the file and the upload) before it closes. Modal, on top, centred over its
// owner; Escape and the close box stop the recording instead of closing.
#pragma once

#include "resources/dialog_builder.h"
#include "voice/capture/voice_recording.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QTimer;

namespace voice {

inline constexpr int kDialogVoiceRecorder = 136;
inline constexpr int kProgressId = 1004;
inline constexpr int kStopButtonId = 1019;
inline constexpr int kLengthLabelId = 1021;
inline constexpr int kRecorderIconId = 139;

inline constexpr int kTimerStart = 100;    // once: buffer, device, start
inline constexpr int kTimerProgress = 101; // every 20 ms while recording
inline constexpr int kTimerFinish = 102;   // armed by the recording's end

struct FinishedRecording {
    std::span<const std::byte> pcm; // what the buffer received, 16-bit native-endian
    std::size_t recordedBytes = 0;  // the count at a stop; 0 when the buffer filled
    unsigned seconds = 0;
};

// Hands a finished recording on. False when not even its file could be made:
// the dialog then stays open until the user closes it.
using FinishHook = std::function<bool(const FinishedRecording&)>;

struct RecorderSetup {
    VoiceRecording& recorder;                // the program's one recorder
    const res::ResourceModule& resources;    // the resources in use: template, stop icon
    const res::ResourceModule& ownResources; // the executable's own: the window icon
};

// The progress bar's upper bound: the length in milliseconds, carried in 16
// bits, so 66 s gives 464.
int ProgressUpperBound(std::uint16_t seconds);

// Where a window of size goes: centred over parent (halves truncated), then
// moved right or down onto the screen, then left or up.
QPoint CentredOver(const QRect& parent, const QSize& size, const QRect& screen);

class RecorderDialog : public res::CommandDialog {
  public:
    // Built from template 136 and placed over owner; the start timer runs.
    // nullptr when the resources have no such template.
    static std::unique_ptr<RecorderDialog> Create(QWidget* owner, const RecorderSetup& setup,
                                                  std::uint16_t seconds, FinishHook finish);
    ~RecorderDialog() override;

    // Cancel (2: Escape, the close box) and the stop button.
    void OnCommand(int id);
    // The owner closing ends the run: the recording is dropped (stopped,
    // nothing handed on) and the dialog ends, so it does not stand in the way
    // of the application's quit as a window that declines to close.
    void Abandon();
    void OnTimer(int id);

    bool TimerActive(int id) const;
    QProgressBar* Progress() const { return progress_; }
    QAbstractButton* StopButton() const { return stopButton_; }
    QLabel* LengthLabel() const { return lengthLabel_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    RecorderDialog(QWidget* owner, const RecorderSetup& setup, std::uint16_t seconds,
                   FinishHook finish);
    void StartTimer(int id, int periodMs);
    void KillTimer(int id);
    void Start();
    void ShowProgress();
    void SetPosition(std::uint32_t position);
    void ShowCaptureFailure();
    void Finish();

    VoiceRecording& recorder_;
    const std::uint16_t seconds_;
    FinishHook finish_;
    std::map<int, QTimer*> timers_;
    QProgressBar* progress_ = nullptr;
    QAbstractButton* stopButton_ = nullptr;
    QLabel* lengthLabel_ = nullptr;
    std::uint32_t startTick_ = 0;
    int upperBound_ = 0; // of the progress range, 16 bits
    bool finishFailed_ = false;
};

// Runs the recorder modally over owner and returns when it has ended.
void OpenVoiceRecorder(std::uint16_t seconds, QWidget* owner, const RecorderSetup& setup,
                       FinishHook finish);

} // namespace voice
