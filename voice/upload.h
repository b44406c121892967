// Posting a file as multipart/form-data over HTTP or HTTPS (libcurl), and the
// whole delivery of a recorded message: temporary file, WAV, upload.
#pragma once

#include "voice/multipart.h"
#include "voice/temp_wave.h"

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

namespace voice {

inline constexpr const char* kUploadAgent = "Zelkor-Upload/1.0";

struct UploadRequest {
    std::string url; // "http://..." or "https://...", nothing else
    FormFields fields;
    std::string filePath; // sent whole; also the part's filename, in full
    std::string partName;
    // Extra trust anchors (PEM) for https; empty: the system's store alone.
    std::string caFile;
    // Limits in place of the ones the system's HTTP service used to apply: a
    // device that stops answering must not hold the caller for ever.
    std::chrono::seconds connectTimeout{60};
    std::chrono::seconds stallTimeout{60};
};

struct UploadResult {
    bool ok = false;      // sent, status 200 and the whole response read
    int status = 0;       // the HTTP status once one was read, else 0
    std::string response; // the response body, when ok
    std::string reason;   // what went wrong, when not ok
};

// Posts the file of request to its URL; synchronous. Fails before any
// connection on a field name that IsValidFieldName refuses, a scheme other
// than http/https, a host or path over 255 characters, and an empty or
// unreadable file. Proxies come from the environment (http_proxy,
// https_proxy, no_proxy); certificates are checked; redirects are not followed.
UploadResult MultipartPost(const UploadRequest& request, BoundaryGenerator& boundaries);

struct DeliveryResult {
    bool fileMade = false; // false: no temporary name could be made; nothing written or sent
    std::string path;
    bool saved = false;
    UploadResult upload;
};

// What a finished recording goes through: a new temporary "tmpwav<n>.wav",
// the WAV of the captured PCM written into it, and the upload of that file.
// One per program, so the file names and boundaries run on between messages.
class RecordingDelivery {
  public:
    // buffer: the capture's native-endian 16-bit PCM (empty when capture
    // never started); recordedBytes: what it received, 0 for a full buffer.
    DeliveryResult Deliver(std::span<const std::byte> buffer, std::size_t recordedBytes,
                           unsigned seconds, const std::string& url, const std::string& partName);

  private:
    TempWaveNames names_;
    BoundaryGenerator boundaries_;
};

} // namespace voice
