/*
 * Posts a recorded file through libcurl and saves recordings for it. MultipartPost checks the
 * field names, the scheme and the URL's lengths, reads the file, builds the body with a fresh
 * boundary, and runs the transfer through a multi handle that a stop token can wake.
 * RecordingDelivery runs Save, which writes a mu-law WAV into a new temporary file, then Upload,
 * which posts it and traces the outcome.
 */
#include "voice/upload.h"

#include "platform/atomic_file.h"
#include "platform/netif.h"
#include "trace/trace.h"
#include "voice/wave_file.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace voice {

namespace {

// The device answers with a few bytes; anything near this is no answer of its.
constexpr std::size_t kMaxResponseBytes = 16U * 1024U * 1024U;
// Caps the host, and the path together with its query, each counted in characters.
constexpr std::size_t kMaxUrlPart = 255;
// The longest a transfer waits for its sockets before it looks at its limits again.
constexpr int kPollMs = 1000;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A regular file whole; a folder, device or FIFO is no file to send.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    platform::FileContents contents = platform::ReadFileWhole(path);
    if (contents.result != platform::ReadResult::Ok) {
        return std::nullopt;
    }
    return std::move(contents.data);
}

// The length of a URL part, 0 when it is absent.
std::size_t PartLength(CURLU* url, CURLUPart part) {
    // curl_url_get hands back a copy that must go back through curl_free; the query comes without
    // its '?', which the caller adds back.
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return 0;
    }
    const std::size_t length = std::char_traits<char>::length(text);
    curl_free(text);
    return length;
}

struct Sink {
    std::string body;
    bool overflow = false;
};

// Returning 0 makes libcurl end the transfer with a write error; the overflow flag tells the
// caller that this was the cause. A chunk that would take the body past 16 MiB is refused whole,
// not cut.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (sink->body.size() + bytes > kMaxResponseBytes) {
        sink->overflow = true;
        return 0; // ends the transfer with an error
    }
    sink->body.append(data, bytes);
    return bytes;
}

// The URL's host as libcurl will use it (an IPv4 address in its dotted form).
std::string HostOf(CURLU* url) {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &text, 0) != CURLUE_OK || text == nullptr) {
        return {};
    }
    std::string host(text);
    curl_free(text);
    return host;
}

struct Transfer {
    bool cancelled = false;
    bool ended = false; // false: the client itself failed (cancelled or not)
    CURLcode code = CURLE_OK;
};

// Runs the transfer of h until it ends or stop is requested. A stop wakes the
// wait at once, whatever the transfer is waiting for.
Transfer Perform(CURL* h, const std::stop_token& stop) {
    // The multi interface gives a wait that curl_multi_wakeup can break. If the multi handle
    // cannot be made or cannot take h, the result is neither ended nor cancelled, which the caller
    // reports as a client failure.
    Transfer transfer;
    CurlMulti multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
        return transfer;
    }
    {
        CURLM* m = multi.get();
        // It lives only in this inner block, so it is gone before the handle is removed and the
        // multi handle is cleaned up. A stop that was already requested runs it at once, and the
        // loop never starts.
        const std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
        while (!stop.stop_requested()) {
            int running = 0;
            if (curl_multi_perform(m, &running) != CURLM_OK) {
                break;
            }
            int left = 0;
            while (const CURLMsg* message = curl_multi_info_read(m, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
                    transfer.ended = true;
                    transfer.code = message->data.result;
                }
            }
            // curl_multi_poll sleeps at most kPollMs and returns early on socket activity or on a
            // wakeup from the stop callback.
            if (transfer.ended || running == 0 ||
                curl_multi_poll(m, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
                break;
            }
        }
    }
    // A transfer that ended just as the stop came is reported by its own result, not as cancelled.
    transfer.cancelled = !transfer.ended && stop.stop_requested();
    curl_multi_remove_handle(multi.get(), h);
    return transfer;
}

// A device's text as one trace line: no control character may end it early
// or start a line of its own.
std::string Printable(std::string_view text) {
    // Bytes 128 and above are kept, so UTF-8 text passes; a newline between "a" and "b" gives
    // "a?b".
    std::string line(text);
    for (char& c : line) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code == 127) {
            c = '?';
        }
    }
    return line;
}

} // namespace

// Only a literal IPv4 host can go direct; a host name always keeps the proxy. With mask
// 0xFFFFFF00, an address that differs from the subnet only in its last byte XORs to 0 under the
// mask and goes direct. A zero mask would match every address, so it is refused.
bool UploadGoesDirect(std::string_view host, const std::optional<Ipv4Subnet>& adapterSubnet) {
    const std::optional<std::uint32_t> address = platform::ParseIpv4(std::string(host));
    if (!address) {
        return false;
    }
    constexpr std::uint32_t kLinkLocal = 0xA9FE0000U; // 169.254.0.0/16
    constexpr std::uint32_t kLinkLocalMask = 0xFFFF0000U;
    if ((*address & kLinkLocalMask) == kLinkLocal) {
        return true;
    }
    return adapterSubnet && adapterSubnet->mask != 0 &&
           ((*address ^ adapterSubnet->address) & adapterSubnet->mask) == 0;
}

UploadResult MultipartPost(const UploadRequest& request, BoundaryGenerator& boundaries) {
    UploadResult result;
    // Names are checked before the URL or the file is looked at, so the first bad name ends the
    // call with nothing read or sent.
    for (const auto& [name, value] : request.fields) {
        if (!IsValidFieldName(name)) {
            result.reason = "invalid field name";
            return result;
        }
    }

    const std::string_view url = request.url;
    const std::size_t schemeEnd = url.find("://");
    const std::string_view scheme =
        schemeEnd == std::string_view::npos ? std::string_view{} : url.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https") {
        result.reason = "not an http or https URL";
        return result;
    }
    InitCurlOnce();
    CurlUrl parsed(curl_url());
    // parsed is handed to the easy handle through CURLOPT_CURLU below, and it lives until this
    // function returns, which is after the transfer.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
        result.reason = "malformed URL";
        return result;
    }
    const std::size_t queryLength = PartLength(parsed.get(), CURLUPART_QUERY);
    const std::size_t pathLength =
        PartLength(parsed.get(), CURLUPART_PATH) + (queryLength > 0 ? queryLength + 1 : 0);
    if (PartLength(parsed.get(), CURLUPART_HOST) > kMaxUrlPart || pathLength > kMaxUrlPart) {
        result.reason = "host name or path too long";
        return result;
    }

    // The boundary is taken before the file is read, so the generator advances even when no body
    // can be built.
    const std::string boundary = boundaries.NextBoundary();
    const std::optional<std::string> file = ReadWholeFile(request.filePath);
    std::optional<std::string> body;
    if (file) {
        body =
            BuildMultipartBody(boundary, request.fields, request.partName, request.filePath, *file);
    }
    if (!body) {
        result.reason = "no body: the file is missing or empty, or the part name is empty";
        return result;
    }

    Curl curl(curl_easy_init());
    if (!curl) {
        result.reason = "cannot start the HTTP client";
        return result;
    }
    // If the second append fails, libcurl leaves the list as it was and reset frees it. On success
    // the head stays the same, so headers owns the whole list.
    CurlList headers(curl_slist_append(
        nullptr, ("Content-Type: multipart/form-data; boundary=" + boundary).c_str()));
    // No "100 Continue" round trip: the body is small and some servers never answer it.
    if (headers) {
        curl_slist* more = curl_slist_append(headers.get(), "Expect:");
        if (more == nullptr) {
            headers.reset();
        }
    }
    if (!headers) {
        result.reason = "out of memory";
        return result;
    }

    Sink sink;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUploadAgent);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so body must live until the transfer ends; the explicit
    // size lets the body carry zero bytes from the audio.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, request.caFile.c_str());
    }
    // The environment's proxy cannot reach the cable.
    if (UploadGoesDirect(HostOf(parsed.get()), request.adapterSubnet)) {
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeout.count()));
    // A transfer that moves less than 1 byte a second for the whole stall time is aborted.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallTimeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.totalTimeout.count()));
#if LIBCURL_VERSION_NUM >= 0x075700
    // A cancel must not wait for a name look-up still running.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

    const Transfer transfer = Perform(h, request.stop);
    if (transfer.cancelled) {
        result.reason = kUploadCancelled;
        return result;
    }
    if (!transfer.ended) {
        result.reason = "the HTTP client failed";
        return result;
    }
    const CURLcode sent = transfer.code;

    long status = 0;
    // The status is read before the transfer's code is judged, so a failed result can still carry
    // the server's answer; 0 means no response.
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0) {
        result.status = static_cast<int>(status);
    }
    if (sent != CURLE_OK) {
        // Overflow comes first because the write error says less; then libcurl's detailed text,
        // then the generic text for the code.
        result.reason = sink.overflow          ? "response too long"
                        : errorText[0] != '\0' ? std::string(errorText)
                                               : std::string(curl_easy_strerror(sent));
        return result;
    }
    // Only 200 counts as success: a 204 gives the reason "status 204".
    if (result.status != 200) {
        result.reason = "status " + std::to_string(result.status);
        return result;
    }
    curl_off_t declared = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        declared >= 0 && static_cast<std::size_t>(declared) != sink.body.size()) {
        result.reason = "response shorter or longer than its declared length";
        return result;
    }
    result.ok = true;
    result.response = std::move(sink.body);
    return result;
}

DeliveryResult RecordingDelivery::Deliver(std::span<const std::byte> buffer,
                                          std::size_t recordedBytes, unsigned seconds,
                                          const std::string& url, const std::string& partName) {
    // The upload goes ahead whenever the file was created, whether or not it was fully written.
    DeliveryResult result = Save(buffer, recordedBytes, seconds);
    if (!result.fileMade) {
        return result;
    }
    UploadRequest request;
    request.url = url;
    request.filePath = result.path;
    request.partName = partName;
    result.upload = Upload(request);
    return result;
}

DeliveryResult RecordingDelivery::Save(std::span<const std::byte> buffer, std::size_t recordedBytes,
                                       unsigned seconds) {
    DeliveryResult result;
    std::optional<TempWave> temp = names_.Create();
    if (!temp) {
        return result;
    }
    result.fileMade = true;
    result.path = temp->path;
    // Release hands the descriptor to close so that close's result counts. If the write fails,
    // close is never reached and the UniqueFd keeps the descriptor for the Reset below.
    result.saved = WriteMuLawWave(temp->fd.Get(), buffer, recordedBytes, seconds) &&
                   ::close(temp->fd.Release()) == 0;
    temp->fd.Reset();
    return result;
}

UploadResult RecordingDelivery::Upload(const UploadRequest& request) {
    UploadResult result = MultipartPost(request, boundaries_);
    const std::string url = Printable(request.url);
    if (result.ok) {
        TRACE_IF_ENABLED("%s %s", kUploadSent, url.c_str());
    } else {
        TRACE_IF_ENABLED("%s %s: %s", kUploadFailed, url.c_str(), Printable(result.reason).c_str());
    }
    return result;
}

} // namespace voice
