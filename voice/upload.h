// Posting a file as multipart/form-data over HTTP or HTTPS (libcurl), and the
// whole delivery of a recorded message: temporary file, WAV, upload.
#pragma once

#include "voice/multipart.h"
#include "voice/temp_wave.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace voice {

inline constexpr const char* kUploadAgent = "Zelkor-Upload/1.0";

// The outcome of a recording's upload in the trace: "<this> <URL>" or
// "<this> <URL>: <reason>".
inline constexpr char kUploadSent[] = "Voice message sent to";
inline constexpr char kUploadFailed[] = "Voice message not sent to";
// The reason of an upload ended by its stop token.
inline constexpr char kUploadCancelled[] = "cancelled";

// An IPv4 subnet, host order.
struct Ipv4Subnet {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
};

// Whether an upload to host goes straight to the link, past any proxy of the
// environment: a proxy cannot reach the device on the cable. Only a dotted
// IPv4 address can say where it is: one in 169.254.0.0/16 or in
// adapterSubnet (a mask of 0 is no subnet) goes direct; host names and
// anything else keep the environment's proxies.
bool UploadGoesDirect(std::string_view host, const std::optional<Ipv4Subnet>& adapterSubnet);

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
    // The whole upload, however slowly the device keeps taking it.
    std::chrono::seconds totalTimeout{120};
    // The subnet of the adapter cabled to the device, when known (see
    // UploadGoesDirect).
    std::optional<Ipv4Subnet> adapterSubnet;
    // Ends the upload with the reason kUploadCancelled, at once, in any phase.
    std::stop_token stop;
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
// https_proxy, no_proxy) unless UploadGoesDirect; certificates are checked;
// redirects are not followed.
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
// Save and Upload may run on two threads (one each): the names belong to
// Save, the boundaries to Upload.
class RecordingDelivery {
  public:
    // buffer: the capture's native-endian 16-bit PCM (empty when capture
    // never started); recordedBytes: what it received, 0 for a full buffer.
    // Save, then Upload of the file to url, both on the caller's thread.
    DeliveryResult Deliver(std::span<const std::byte> buffer, std::size_t recordedBytes,
                           unsigned seconds, const std::string& url, const std::string& partName);
    // The temporary file and its WAV; the result's upload is left empty.
    DeliveryResult Save(std::span<const std::byte> buffer, std::size_t recordedBytes,
                        unsigned seconds);
    // MultipartPost with the run's next boundary; the outcome goes to the
    // trace as one line (kUploadSent or kUploadFailed).
    UploadResult Upload(const UploadRequest& request);

  private:
    TempWaveNames names_;
    BoundaryGenerator boundaries_;
};

} // namespace voice
