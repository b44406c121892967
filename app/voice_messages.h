// Voice messages a device asks for: the recorder over the window, then the
// recording's file and upload. One per program, owned by main(): the capture
// device stays open between messages, and file names and boundaries run on.
#pragma once

#include "voice/capture/voice_recording.h"
#include "voice/upload.h"

#include <cstdint>
#include <string>

class QWidget;

namespace app {

inline constexpr char kNoTempFileText[] = "Unable to create temporary file";
inline constexpr char kNoTempFileCaption[] = "Error";

class VoiceMessages {
  public:
    // Records seconds over owner (modal) and delivers the recording to url as
    // the form part partName. Returns when the recorder has closed.
    void Record(QWidget* owner, std::uint16_t seconds, const std::string& partName,
                const std::string& url);

    voice::VoiceRecording& Recorder() { return recorder_; }

  private:
    voice::VoiceRecording recorder_;
    voice::RecordingDelivery delivery_;
};

} // namespace app
