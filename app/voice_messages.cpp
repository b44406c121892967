#include "app/voice_messages.h"

#include "app/core/app_state.h"
#include "voice/capture/recorder_dialog.h"

#include <QMessageBox>

namespace app {

void VoiceMessages::Record(QWidget* owner, std::uint16_t seconds, const std::string& partName,
                           const std::string& url) {
    const auto resources = Resources();
    const res::ResourceModule own;
    voice::OpenVoiceRecorder(
        seconds, owner, voice::RecorderSetup{recorder_, *resources, own},
        [&](const voice::FinishedRecording& recording) {
            const voice::DeliveryResult result = delivery_.Deliver(
                recording.pcm, recording.recordedBytes, recording.seconds, url, partName);
            if (!result.fileMade) {
                QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kNoTempFileCaption),
                                QString::fromLatin1(kNoTempFileText), QMessageBox::Ok, owner);
                box.exec();
                return false;
            }
            // The file and the upload fail silently: the device sees what it got.
            return true;
        });
}

} // namespace app
