/*
 * Tests voice::MultipartPost against local servers: the exact request bytes, how status and
 * response length decide the result, inputs refused before any connection, the choice between the
 * environment's proxy and a direct connection, stops and time limits, and HTTPS certificate
 * checks. Tests also cover RecordingDelivery's trace lines and temporary wave files, and
 * UploadQueue's ordering and shutdown. The Upload fixture writes an 8-byte tmpwav1.wav and builds
 * requests with short timeouts. A BoundaryGenerator moves on with each upload it serves, and a
 * fresh one starts from the same first boundary. The tests rely on that to rebuild the boundary
 * that was sent.
 */
#include "platform/netif.h"
#include "trace/trace.h"
#include "voice/multipart.h"
#include "voice/upload.h"
#include "voice/upload_queue.h"
#include "voice/wave_file.h"

#include "local_servers.h"
#include "scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A complete answer with a two-byte body and the connection closed after it.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The body is everything after the first blank line; a request with no header end gives an empty
// string.
std::string BodyOf(const std::string& request) {
    const std::size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// No proxy from the machine's environment gets between a test and its server.
class Upload : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            env_.Set(name, std::nullopt);
        }
        // The file is named tmpwav1.wav so that, with TMP pointed at this folder, the next
        // temporary wave file is number 2.
        file_ = (dir_ / "tmpwav1.wav").string();
        // The length is given because the content holds a NUL, a CR and an LF; without it the
        // literal would end at the NUL and the byte-for-byte check would not test those bytes.
        std::ofstream(file_, std::ios::binary) << std::string("RIFF\0\x01\r\n", 8);
    }

    // Five-second connect and stall limits keep a broken test short; tests that need other limits
    // change them.
    voice::UploadRequest Request(const std::string& url) const {
        voice::UploadRequest request;
        request.url = url;
        request.filePath = file_;
        request.partName = "voice";
        request.connectTimeout = std::chrono::seconds(5);
        request.stallTimeout = std::chrono::seconds(5);
        return request;
    }

    ScopedEnv env_;
    testsupport::TempDir dir_;
    std::string file_;
};

TEST_F(Upload, SendsTheRequestByteForByte) {
    RawHttpServer server(kOk);
    ASSERT_TRUE(server.Listening());
    voice::UploadRequest request = Request(server.Url("/upload.cgi?id=7"));
    // A field value with UTF-8 bytes is accepted and must reach the body unchanged.
    request.fields = {{"serial", "42"}, {"Note", "caf\xC3\xA9"}};
    voice::BoundaryGenerator boundaries;
    const voice::UploadResult result = voice::MultipartPost(request, boundaries);
    EXPECT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.response, "OK");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1U);
    const std::string& sent = requests[0];
    // A fresh generator's first boundary is the one the shared generator used for its first
    // upload.
    const std::string boundary = voice::BoundaryGenerator().NextBoundary();
    EXPECT_EQ(sent.rfind("POST /upload.cgi?id=7 HTTP/1.1\r\n", 0), 0U) << sent;
    EXPECT_NE(sent.find("\r\nUser-Agent: Zelkor-Upload/1.0\r\n"), std::string::npos);
    EXPECT_NE(sent.find("\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n"),
              std::string::npos);
    // The request has no Expect header, so the body follows the headers with no wait for an
    // interim answer.
    EXPECT_EQ(sent.find("Expect:"), std::string::npos);
    EXPECT_EQ(BodyOf(sent),
              voice::BuildMultipartBody(boundary, request.fields, "voice", file_, ReadFile(file_)));

    // The next upload of the run takes the next boundary.
    RawHttpServer again(kOk);
    EXPECT_TRUE(voice::MultipartPost(Request(again.Url("/")), boundaries).ok);
    const auto second = again.Requests();
    ASSERT_EQ(second.size(), 1U);
    voice::BoundaryGenerator fresh;
    // The first boundary is dropped so the second one matches the shared generator's second
    // upload.
    fresh.NextBoundary();
    EXPECT_NE(second[0].find("boundary=" + fresh.NextBoundary() + "\r\n"), std::string::npos);
}

TEST_F(Upload, StatusAndResponseLengthDecide) {
    // Only status 200 counts as success. A 201 or a 500 fails, and so does a body shorter than its
    // declared length. Without a length, everything up to the close is taken. An unreadable status
    // line gives status 0. The response is kept only on success.
    const struct {
        const char* response;
        bool ok;
        int status;
        const char* body;
    } cases[] = {
        {kOk, true, 200, "OK"},
        {"HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK", false, 201,
         ""},
        {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, 500, ""},
        // Declared 10, sent 8, then the connection ends.
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n12345678", false, 200,
         ""},
        // No declared length: whatever comes before the end is the answer.
        {"HTTP/1.0 200 OK\r\n\r\nany length at all", true, 200, "any length at all"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true, 200, ""},
        {"garbage\r\n\r\n", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        RawHttpServer server(c.response);
        ASSERT_TRUE(server.Listening());
        voice::BoundaryGenerator boundaries;
        const voice::UploadResult result =
            voice::MultipartPost(Request(server.Url("/up")), boundaries);
        EXPECT_EQ(result.ok, c.ok) << result.reason;
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.response, c.body);
        // In every case the result is ok exactly when no reason is given.
        EXPECT_EQ(result.ok, result.reason.empty());
    }
}

TEST_F(Upload, RefusedBeforeAnyConnection) {
    RawHttpServer server(kOk);
    ASSERT_TRUE(server.Listening());
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
    // One slash plus 255 characters makes a 256-character path, one past what is accepted.
    const std::string longPath = "/" + std::string(255, 'p');
    const std::string longHost = std::string(256, 'h');
    struct Case {
        std::string url;
        voice::FormFields fields;
        std::string file;
        std::string partName = "voice";
    };
    // Creates an empty file, which must be refused like a missing one.
    std::ofstream(dir_ / "empty.wav").flush();
    // Refused are: any scheme but lowercase http, a URL without a scheme, and an over-long path or
    // host. So are field names with a quote, a line break, non-ASCII bytes or nothing at all, a
    // file that is missing, empty or a folder, and an empty part name.
    const Case cases[] = {
        {"ftp://" + hostPort + "/x", {}, file_},
        {"HTTP://" + hostPort + "/x", {}, file_},
        {"file://" + file_, {}, file_},
        {hostPort + "/x", {}, file_},
        {"http://" + hostPort + longPath, {}, file_},
        {"http://" + longHost + "/x", {}, file_},
        {"http://" + hostPort + "/x", {{"a\"b", "v"}}, file_},
        {"http://" + hostPort + "/x", {{"ok", "v"}, {"line\nbreak", "v"}}, file_},
        {"http://" + hostPort + "/x", {{"\xC3\xA9t\xC3\xA9", "v"}}, file_},
        {"http://" + hostPort + "/x", {{"", "v"}}, file_},
        {"http://" + hostPort + "/x", {}, (dir_ / "missing.wav").string()},
        {"http://" + hostPort + "/x", {}, (dir_ / "empty.wav").string()},
        {"http://" + hostPort + "/x", {}, dir_.Path().string()},
        {"http://" + hostPort + "/x", {}, file_, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60) + " " + c.file);
        voice::UploadRequest request = Request(c.url);
        request.fields = c.fields;
        request.filePath = c.file;
        request.partName = c.partName;
        voice::BoundaryGenerator boundaries;
        const voice::UploadResult result = voice::MultipartPost(request, boundaries);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(result.reason.empty());
    }
    // A path of 255 characters is still fine.
    voice::BoundaryGenerator boundaries;
    EXPECT_TRUE(voice::MultipartPost(Request(server.Url(longPath.substr(0, 255))), boundaries).ok);
    // The single connection is the accepted upload just above, so none of the refused cases
    // reached the server.
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(Upload, GoesThroughTheEnvironmentsProxy) {
    RawHttpServer proxy(kOk);
    ASSERT_TRUE(proxy.Listening());
    // The proxy answers for the device. The request line carries the full URL, as a request to a
    // proxy does. The .invalid name never resolves, so success means the proxy was used.
    env_.Set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    voice::BoundaryGenerator boundaries;
    const voice::UploadResult result =
        voice::MultipartPost(Request("http://device.invalid/upload"), boundaries);
    EXPECT_TRUE(result.ok) << result.reason;
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].rfind("POST http://device.invalid/upload HTTP/1.1\r\n", 0), 0U);

    // no_proxy keeps the device out of it.
    env_.Set("no_proxy", "127.0.0.1");
    RawHttpServer direct(kOk);
    EXPECT_TRUE(voice::MultipartPost(Request(direct.Url("/d")), boundaries).ok);
    EXPECT_EQ(direct.Requests().size(), 1U);
    // The proxy still counts one connection, so the second upload went straight to its server.
    EXPECT_EQ(proxy.Connections(), 1);
}

// Pairs a parsed address with the mask for a prefix length; the address must parse, since the
// optional is dereferenced unchecked.
voice::Ipv4Subnet Subnet(const char* address, int prefixLength) {
    return {*platform::ParseIpv4(address), platform::PrefixMask(prefixLength)};
}

TEST(UploadGoesDirect, OnlyAddressesOnTheAdaptersLinkPassTheProxy) {
    const std::optional<voice::Ipv4Subnet> none;
    const std::optional<voice::Ipv4Subnet> office = Subnet("192.168.5.1", 24);
    const struct {
        const char* host;
        std::optional<voice::Ipv4Subnet> subnet;
        bool direct;
    } cases[] = {
        // The direct link's own range, whatever the adapter has now.
        {"169.254.1.2", none, true},
        {"169.254.0.0", office, true},
        {"169.254.255.255", none, true},
        {"169.253.1.2", none, false},
        {"169.255.1.2", none, false},
        // The adapter's subnet.
        {"192.168.5.20", office, true},
        {"192.168.5.255", office, true},
        {"192.168.6.20", office, false},
        {"192.168.5.20", none, false},
        {"10.200.3.4", Subnet("10.1.1.1", 8), true},
        {"10.200.3.4", Subnet("10.1.1.1", 16), false},
        {"10.1.1.1", Subnet("10.1.1.1", 32), true},
        // An adapter with no mask is no subnet: it would put every address on the link.
        {"8.8.8.8", Subnet("0.0.0.0", 0), false},
        // Only a dotted IPv4 address can be placed; names keep the proxy.
        {"device.local", office, false},
        {"169.254.1.2.example.net", none, false},
        {"[fe80::1]", office, false},
        {"[::ffff:169.254.1.2]", none, false},
        {"", office, false},
        {"169.254.1", none, false},
        {"169.254.1.256", none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(voice::UploadGoesDirect(c.host, c.subnet), c.direct);
    }
}

// A proxy that cannot be reached is where the upload to the cable used to end.
TEST_F(Upload, AnAddressOnTheAdaptersLinkPassesTheProxy) {
    RefusingPort deadProxy;
    ASSERT_NE(deadProxy.Port(), 0);
    // Any upload that goes through this proxy fails, so a success shows the proxy was passed.
    env_.Set("http_proxy", "http://127.0.0.1:" + std::to_string(deadProxy.Port()));
    RawHttpServer server(kOk);
    ASSERT_TRUE(server.Listening());
    const std::string port = std::to_string(server.Port());
    voice::BoundaryGenerator boundaries;

    voice::UploadRequest direct = Request(server.Url("/up"));
    direct.adapterSubnet = Subnet("127.0.0.1", 8);
    const voice::UploadResult sent = voice::MultipartPost(direct, boundaries);
    EXPECT_TRUE(sent.ok) << sent.reason;

    // The host as libcurl reads it decides: 127.0.0.1 written as one number.
    voice::UploadRequest numeric = Request("http://2130706433:" + port + "/up");
    numeric.adapterSubnet = Subnet("127.0.0.1", 8);
    const voice::UploadResult sentNumeric = voice::MultipartPost(numeric, boundaries);
    EXPECT_TRUE(sentNumeric.ok) << sentNumeric.reason;

    // Off the adapter's subnet the environment's proxy is used, as before.
    voice::UploadRequest proxied = Request(server.Url("/up"));
    proxied.adapterSubnet = Subnet("192.168.5.1", 24);
    const voice::UploadResult failed = voice::MultipartPost(proxied, boundaries);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.status, 0);
    EXPECT_FALSE(failed.reason.empty());
    EXPECT_FALSE(voice::MultipartPost(Request(server.Url("/up")), boundaries).ok);
    // Two connections: the direct and the numeric upload. The proxied ones never reached the
    // server.
    EXPECT_EQ(server.Connections(), 2);
}

// An upload held up by a device that stopped answering, run on a thread of
// its own; what it returned and how long after the stop.
struct StoppedUpload {
    voice::UploadResult result;
    std::chrono::steady_clock::duration afterStop{};
};

// Runs the upload on its own thread, requests the stop after the delay, and measures from the stop
// to the result. The lambda captures request and boundaries by reference, and both live until get
// returns.
StoppedUpload StopAfter(voice::UploadRequest request, std::chrono::milliseconds delay) {
    std::stop_source stop;
    request.stop = stop.get_token();
    voice::BoundaryGenerator boundaries;
    auto upload =
        std::async(std::launch::async, [&] { return voice::MultipartPost(request, boundaries); });
    std::this_thread::sleep_for(delay);
    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    if (upload.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the upload did not end after its stop";
        // A future from std::async waits in its destructor for the task to end, so a hung upload
        // would otherwise hang the whole run.
        std::abort(); // the future's destructor would wait for ever
    }
    StoppedUpload outcome{upload.get(), {}};
    outcome.afterStop = std::chrono::steady_clock::now() - stopped;
    return outcome;
}

TEST_F(Upload, AStopEndsAStalledUploadAtOnce) {
    SilentServer device;
    ASSERT_TRUE(device.Listening());
    voice::UploadRequest request = Request(device.Url("/up"));
    // With a 60-second stall limit, only the stop can end the upload within the test's time.
    request.stallTimeout = std::chrono::seconds(60);
    // Stalled long past curl's own once-a-second wake-up: the stop must not wait for it.
    const StoppedUpload stopped = StopAfter(request, std::chrono::milliseconds(1300));
    EXPECT_FALSE(stopped.result.ok);
    EXPECT_EQ(stopped.result.status, 0);
    EXPECT_EQ(stopped.result.reason, voice::kUploadCancelled);
    // Under 1.5 s after the stop, far short of the stall limit.
    EXPECT_LT(stopped.afterStop, std::chrono::milliseconds(1500));

    // Stopped before it began: no connection at all.
    RawHttpServer server(kOk);
    std::stop_source early;
    early.request_stop();
    voice::UploadRequest never = Request(server.Url("/up"));
    never.stop = early.get_token();
    voice::BoundaryGenerator boundaries;
    EXPECT_EQ(voice::MultipartPost(never, boundaries).reason, voice::kUploadCancelled);
    // A token already stopped ends the upload before any connection is made.
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(Upload, TheWholeUploadHasATimeLimit) {
    SilentServer device;
    ASSERT_TRUE(device.Listening());
    voice::UploadRequest request = Request(device.Url("/up"));
    request.stallTimeout = std::chrono::seconds(60);
    // The one-second total limit ends the upload long before the 60-second stall limit would. The
    // reason says "timed out", not cancelled, and the time taken lies between 0.9 and 10 s.
    request.totalTimeout = std::chrono::seconds(1);
    voice::BoundaryGenerator boundaries;
    const auto start = std::chrono::steady_clock::now();
    const voice::UploadResult result = voice::MultipartPost(request, boundaries);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.reason, voice::kUploadCancelled);
    EXPECT_NE(result.reason.find("timed out"), std::string::npos) << result.reason;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(10));
}

// What the trace got while a test ran.
class TraceLines {
  public:
    // lines_ is built before this body runs and destroyed after the destructor's body, so the
    // trace has let go of the sink before the sink goes.
    TraceLines() { trace::TraceInit(lines_.Sink(), ""); }
    ~TraceLines() { trace::TraceInit(nullptr, ""); }
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;
    std::vector<std::string> Lines() const { return lines_.Lines(); }

  private:
    testsupport::TraceLines lines_;
};

TEST_F(Upload, EachUploadOfARecordingLeavesOneTraceLine) {
    RawHttpServer server(kOk);
    ASSERT_TRUE(server.Listening());
    RawHttpServer refusing("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(refusing.Listening());
    const TraceLines trace;
    voice::RecordingDelivery delivery;
    EXPECT_TRUE(delivery.Upload(Request(server.Url("/up"))).ok);
    EXPECT_FALSE(delivery.Upload(Request(refusing.Url("/up"))).ok);
    std::stop_source stop;
    stop.request_stop();
    voice::UploadRequest stopped = Request(server.Url("/up"));
    stopped.stop = stop.get_token();
    // A stop requested before the upload ends it as cancelled.
    EXPECT_FALSE(delivery.Upload(stopped).ok);
    // A device's URL cannot start a trace line of its own.
    EXPECT_FALSE(delivery.Upload(Request("http://a\r\nb/up")).ok);
    const std::vector<std::string> expected = {
        "Voice message sent to " + server.Url("/up"),
        "Voice message not sent to " + refusing.Url("/up") + ": status 500",
        "Voice message not sent to " + server.Url("/up") + ": cancelled",
        "Voice message not sent to http://a??b/up: malformed URL",
    };
    // One line per Upload call, success or not. A failure names its status or cause, and the CR LF
    // in the URL is shown as two question marks.
    EXPECT_EQ(trace.Lines(), expected);
}

// Uploads run one after the other, in order, off the caller's thread; the
// queue's end stops the running one and lets the waiting ones end as stopped.
TEST(UploadQueue, RunsInOrderAndStopsEverythingAtItsEnd) {
    // For each job: its number, whether its stop was already requested when it recorded, and
    // whether it ran on the test's thread.
    struct Run {
        int job;
        bool stopped;
        bool onCaller;
    };
    std::mutex mutex;
    std::vector<Run> runs;
    const auto caller = std::this_thread::get_id();
    const auto record = [&](int job, const std::stop_token& stop) {
        std::lock_guard lock(mutex);
        runs.push_back({job, stop.stop_requested(), std::this_thread::get_id() == caller});
    };
    // Held in an optional so reset ends the queue at a chosen moment while the test keeps running.
    std::optional<voice::UploadQueue> queue(std::in_place);
    std::promise<void> third;
    queue->Post([&](const std::stop_token& stop) { record(1, stop); });
    queue->Post([&](const std::stop_token& stop) { record(2, stop); });
    queue->Post([&](const std::stop_token& stop) {
        record(3, stop);
        third.set_value();
    });
    // Jobs 1 to 3 have all run before the stopping part starts, so none of them sees a stop.
    ASSERT_EQ(third.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // One that waits for its stop (at most 30 s), and two behind it.
    std::condition_variable_any never;
    std::promise<void> started;
    queue->Post([&](const std::stop_token& stop) {
        started.set_value();
        std::unique_lock lock(mutex);
        // The predicate never holds, so only the queue's stop or the 30-second limit ends the
        // wait; the mutex is held again for the push that follows.
        never.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
        runs.push_back({4, stop.stop_requested(), false});
    });
    queue->Post([&](const std::stop_token& stop) { record(5, stop); });
    queue->Post([&](const std::stop_token& stop) { record(6, stop); });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto ending = std::chrono::steady_clock::now();
    // Ending the queue must stop job 4 and still run 5 and 6, each with its stop already
    // requested; the five-second limit shows job 4 did not wait out its 30 s.
    queue.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(5));

    ASSERT_EQ(runs.size(), 6U);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(runs[i].job, i + 1);
        // Jobs 4, 5 and 6 (indexes 3 to 5) saw the stop; the first three did not.
        EXPECT_EQ(runs[i].stopped, i >= 3);
        EXPECT_FALSE(runs[i].onCaller);
    }
}

TEST_F(Upload, HttpsChecksTheCertificate) {
    HttpsServer server(dir_.Path().string());
    ASSERT_TRUE(server.Running()) << server.Failure();
    voice::BoundaryGenerator boundaries;
    const voice::UploadResult untrusted =
        voice::MultipartPost(Request(server.Url("/up")), boundaries);
    // Without caFile the certificate is not accepted and the upload fails before any HTTP status.
    EXPECT_FALSE(untrusted.ok);
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_FALSE(untrusted.reason.empty());

    // The same server, its certificate trusted: the refusal was the certificate's.
    voice::UploadRequest trusted = Request(server.Url("/up"));
    // Trusting the server's own certificate turns the same request into a success.
    trusted.caFile = server.Certificate();
    const voice::UploadResult result = voice::MultipartPost(trusted, boundaries);
    EXPECT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.response, "OK");
}

TEST_F(Upload, DeliveryWritesTheTemporaryWaveAndPostsIt) {
    env_.Set("TMP", dir_.Path().string());
    RawHttpServer server(kOk);
    ASSERT_TRUE(server.Listening());
    // 48000 bytes following the pattern i·7, wrapped to a byte.
    std::vector<std::byte> buffer(48000);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<std::byte>(i * 7);
    }
    voice::RecordingDelivery delivery;
    const voice::DeliveryResult result =
        delivery.Deliver(buffer, 0, 3, server.Url("/upload"), "voice");
    ASSERT_TRUE(result.fileMade);
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.path, (dir_ / "tmpwav2.wav").string()); // tmpwav1.wav was there
    EXPECT_TRUE(result.upload.ok) << result.upload.reason;

    const std::string wave = ReadFile(result.path); // the file stays
    // 46 header bytes plus 24000 data bytes: one mu-law code for each two bytes of the 48000-byte
    // buffer.
    EXPECT_EQ(wave.size(), 24046U);
    EXPECT_EQ(wave, voice::BuildMuLawWave(buffer));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(BodyOf(requests[0]),
              voice::BuildMultipartBody(voice::BoundaryGenerator().NextBoundary(), {}, "voice",
                                        result.path, wave));

    // Capture that never started: an empty WAV still goes out, from nothing but the header.
    RawHttpServer next(kOk);
    const voice::DeliveryResult empty = delivery.Deliver({}, 0, 3, next.Url("/upload"), "voice");
    // The same delivery object goes on to the next number, 3, and an empty buffer gives a 46-byte
    // file that is only the header.
    EXPECT_EQ(empty.path, (dir_ / "tmpwav3.wav").string());
    EXPECT_TRUE(empty.upload.ok);
    EXPECT_EQ(ReadFile(empty.path).size(), 46U);
}

} // namespace
