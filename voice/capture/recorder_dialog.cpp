#include "voice/capture/recorder_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace voice {
namespace {

constexpr int kIdCancel = 2;

// Milliseconds in 32 bits, wrapping: differences stay right across a wrap.
std::uint32_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

int ProgressUpperBound(std::uint16_t seconds) {
    return static_cast<int>((std::uint32_t{seconds} * 1000U) & 0xFFFFU);
}

QPoint CentredOver(const QRect& parent, const QSize& size, const QRect& screen) {
    int x = parent.left() + (parent.width() - size.width()) / 2;
    int y = parent.top() + (parent.height() - size.height()) / 2;
    x = std::max(x, screen.left());
    y = std::max(y, screen.top());
    if (x + size.width() > screen.left() + screen.width()) {
        x = screen.left() + screen.width() - size.width();
    }
    if (y + size.height() > screen.top() + screen.height()) {
        y = screen.top() + screen.height() - size.height();
    }
    return {x, y};
}

RecorderDialog::RecorderDialog(QWidget* owner, const RecorderSetup& setup, std::uint16_t seconds,
                               FinishHook finish)
    : res::CommandDialog(owner), recorder_(setup.recorder), seconds_(seconds),
      finish_(std::move(finish)) {
    for (const int id : {kTimerStart, kTimerProgress, kTimerFinish}) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
        timers_.emplace(id, timer);
    }
}

RecorderDialog::~RecorderDialog() {
    // A full buffer reported after this would arm a timer of a dialog that is gone.
    recorder_.ClearDoneCallback();
}

std::unique_ptr<RecorderDialog> RecorderDialog::Create(QWidget* owner, const RecorderSetup& setup,
                                                       std::uint16_t seconds, FinishHook finish) {
    const res::DialogTemplate* layout = setup.resources.Dialog(kDialogVoiceRecorder);
    if (layout == nullptr) {
        return nullptr;
    }
    std::unique_ptr<RecorderDialog> dialog(
        new RecorderDialog(owner, setup, seconds, std::move(finish)));
    RecorderDialog* self = dialog.get();
    const res::BuiltDialog built =
        res::BuildDialog(*layout, self, setup.resources, [self](int id) { self->OnCommand(id); });
    self->progress_ = qobject_cast<QProgressBar*>(built.Control(kProgressId));
    self->stopButton_ = qobject_cast<QAbstractButton*>(built.Control(kStopButtonId));
    self->lengthLabel_ = qobject_cast<QLabel*>(built.Control(kLengthLabelId));
    self->setModal(true);

    if (owner != nullptr) {
        owner->installEventFilter(self);
        const QScreen* screen = owner->screen();
        const QRect area = screen != nullptr ? screen->geometry() : QRect();
        self->move(CentredOver(owner->frameGeometry(), self->size(), area));
    }
    if (self->lengthLabel_ != nullptr) {
        self->lengthLabel_->setText(QString::asprintf("%ld s", static_cast<long>(seconds)));
    }
    self->setWindowIcon(res::IconFromModule(setup.ownResources, kRecorderIconId));
    self->StartTimer(kTimerStart, 100);
    return dialog;
}

void RecorderDialog::StartTimer(int id, int periodMs) {
    timers_.at(id)->start(periodMs); // a running timer of that id starts over
}

void RecorderDialog::KillTimer(int id) {
    timers_.at(id)->stop();
}

bool RecorderDialog::TimerActive(int id) const {
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

void RecorderDialog::OnTimer(int id) {
    switch (id) {
    case kTimerStart:
        Start();
        break;
    case kTimerProgress:
        ShowProgress();
        break;
    case kTimerFinish:
        Finish();
        break;
    default:
        break;
    }
}

void RecorderDialog::Start() {
    KillTimer(kTimerStart);
    recorder_.AllocBuffer(seconds_);
    recorder_.OpenDevice(); // false also when it stayed open from an earlier message
    QThread::msleep(500);
    // The end of the recording arms the finish on this thread; it may come
    // from the audio thread.
    recorder_.StartRecording([this](VoiceRecording& /*recorder*/) {
        QMetaObject::invokeMethod(
            this, [this] { StartTimer(kTimerFinish, 100); }, Qt::QueuedConnection);
    });
    startTick_ = TickCount();
    upperBound_ = ProgressUpperBound(seconds_);
    if (progress_ != nullptr) {
        // A range of 0..0 would turn the bar into a busy indicator; an empty
        // bar is what such a range shows.
        progress_->setRange(0, std::max(upperBound_, 1));
    }
    SetPosition(1);
    ShowCaptureFailure();
    StartTimer(kTimerProgress, 20);
    // A stop pressed before the recording began found nothing to stop; it
    // stops now, so the dialog still ends.
    if (stopButton_ != nullptr && !stopButton_->isEnabled()) {
        recorder_.StopRecording();
    }
}

void RecorderDialog::ShowProgress() {
    const std::uint32_t elapsed = TickCount() - startTick_;
    if (elapsed > std::uint32_t{seconds_} * 1000U) {
        KillTimer(kTimerProgress);
    }
    SetPosition(elapsed);
    ShowCaptureFailure();
}

void RecorderDialog::SetPosition(std::uint32_t position) {
    if (progress_ == nullptr) {
        return;
    }
    // The bar holds its position within its range, as the native one does.
    progress_->setValue(static_cast<int>(std::min<std::uint32_t>(position, upperBound_)));
}

void RecorderDialog::ShowCaptureFailure() {
    // The user must know the microphone is not being heard; the progress runs
    // on and the stop still ends the dialog.
    const std::optional<std::string> failure = recorder_.CaptureFailure();
    if (!failure || progress_ == nullptr) {
        return;
    }
    const QString text = QString::fromStdString(*failure).trimmed();
    if (progress_->format() != text) {
        progress_->setFormat(text);
        progress_->setAlignment(Qt::AlignCenter);
        progress_->setTextVisible(true);
        progress_->setToolTip(text);
    }
}

void RecorderDialog::OnCommand(int id) {
    if (id != kIdCancel && id != kStopButtonId) {
        return;
    }
    if (finishFailed_) {
        // Nothing could be written; closing is all there is left to do.
        recorder_.ReleaseBuffer();
        done(-1);
        return;
    }
    if (stopButton_ == nullptr || !stopButton_->isEnabled()) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    stopButton_->setEnabled(false);
    recorder_.StopRecording();
    QApplication::restoreOverrideCursor();
}

bool RecorderDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Close && isVisible()) {
        Abandon();
    }
    return res::CommandDialog::eventFilter(watched, event);
}

void RecorderDialog::Abandon() {
    for (auto& [id, timer] : timers_) {
        timer->stop();
    }
    recorder_.ClearDoneCallback();
    recorder_.StopRecording();
    recorder_.ReleaseBuffer();
    done(-1);
}

void RecorderDialog::Finish() {
    KillTimer(kTimerFinish);
    const FinishedRecording recording{recorder_.Captured(), recorder_.RecordedBytes(), seconds_};
    if (finish_ && !finish_(recording)) {
        finishFailed_ = true;
        return;
    }
    recorder_.ReleaseBuffer();
    done(-1);
}

void OpenVoiceRecorder(std::uint16_t seconds, QWidget* owner, const RecorderSetup& setup,
                       FinishHook finish) {
    std::unique_ptr<RecorderDialog> dialog =
        RecorderDialog::Create(owner, setup, seconds, std::move(finish));
    if (dialog != nullptr) {
        dialog->exec();
    }
}

} // namespace voice
