/*
 * Runs one voice message. The modal recorder records, and its callback saves the recording to a
 * file and queues an upload to the device, tagged with the configured adapter's subnet. The
 * recorder and the delivery are members, so they persist from one message to the next. The upload
 * queue runs each upload as a job that receives a stop token.
 */
#include "app/voice_messages.h"

#include "app/core/app_state.h"
#include "platform/netif.h"
#include "settings/settings.h"
#include "voice/capture/recorder_dialog.h"

#include <QMessageBox>

namespace app {

std::optional<voice::Ipv4Subnet> ConfiguredAdapterSubnet() {
    const long index = settings::ConfiguredAdapter();
    // Zero or a negative index means no adapter is configured, so no subnet is given to the
    // upload.
    if (index <= 0) {
        return std::nullopt;
    }
    const std::optional<platform::AddressRecord> address =
        platform::AdapterAddress(static_cast<unsigned>(index));
    if (!address) {
        return std::nullopt;
    }
    return voice::Ipv4Subnet{address->address, platform::PrefixMask(address->prefixLength)};
}

void VoiceMessages::Record(QWidget* owner, std::uint16_t seconds, const std::string& partName,
                           const std::string& url) {
    const auto resources = Resources();
    const res::ResourceModule own;
    voice::OpenVoiceRecorder(
        seconds, owner, voice::RecorderSetup{recorder_, *resources, own},
        [&](const voice::FinishedRecording& recording) {
            const voice::DeliveryResult saved =
                delivery_.Save(recording.pcm, recording.recordedBytes, recording.seconds);
            if (!saved.fileMade) {
                QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kNoTempFileCaption),
                                QString::fromLatin1(kNoTempFileText), QMessageBox::Ok, owner);
                box.exec();
                return false;
            }
            voice::UploadRequest request;
            request.url = url;
            request.filePath = saved.path;
            request.partName = partName;
            request.adapterSubnet = ConfiguredAdapterSubnet();
            // Off the GUI thread: a device that takes its file slowly must not
            // freeze the window or hold up Disconnect and Exit. The outcome
            // goes to the trace; the device sees what it got.
            uploads_.Post(
                [this, request = std::move(request)](const std::stop_token& stop) mutable {
                    request.stop = stop;
                    delivery_.Upload(request);
                });
            return true;
        });
}

} // namespace app
