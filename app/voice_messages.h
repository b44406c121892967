// Voice messages a device asks for: the recorder over the window, then the
// recording's file and upload. One per program, owned by main(): the capture
// device stays open between messages, and file names and boundaries run on.
#pragma once

#include "voice/capture/voice_recording.h"
#include "voice/upload.h"
#include "voice/upload_queue.h"

#include <cstdint>
#include <optional>
#include <string>

class QWidget;

namespace app {

inline constexpr char kNoTempFileText[] = "Unable to create temporary file";
inline constexpr char kNoTempFileCaption[] = "Error";

// The subnet of the adapter in the settings (ADAPTER), from its address as
// the program knows it; nullopt when none is configured or it has no address.
std::optional<voice::Ipv4Subnet> ConfiguredAdapterSubnet();

class VoiceMessages {
  public:
    // Records seconds over owner (modal), writes the recording's file and
    // posts its upload to url as the form part partName. Returns when the
    // recorder has closed; the upload runs on after, one at a time in order.
    void Record(QWidget* owner, std::uint16_t seconds, const std::string& partName,
                const std::string& url);

    voice::VoiceRecording& Recorder() { return recorder_; }

  private:
    voice::VoiceRecording recorder_;
    voice::RecordingDelivery delivery_;
    // Last: destroying it cancels the upload under way and joins, before
    // the delivery it uses goes.
    voice::UploadQueue uploads_;
};

} // namespace app
