#include "voice/multipart.h"
#include "voice/upload.h"
#include "voice/wave_file.h"

#include "local_servers.h"
#include "scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
        file_ = (dir_ / "tmpwav1.wav").string();
        std::ofstream(file_, std::ios::binary) << std::string("RIFF\0\x01\r\n", 8);
    }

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
    request.fields = {{"serial", "42"}, {"Note", "caf\xC3\xA9"}};
    voice::BoundaryGenerator boundaries;
    const voice::UploadResult result = voice::MultipartPost(request, boundaries);
    EXPECT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.response, "OK");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1U);
    const std::string& sent = requests[0];
    const std::string boundary = voice::BoundaryGenerator().NextBoundary();
    EXPECT_EQ(sent.rfind("POST /upload.cgi?id=7 HTTP/1.1\r\n", 0), 0U) << sent;
    EXPECT_NE(sent.find("\r\nUser-Agent: Zelkor-Upload/1.0\r\n"), std::string::npos);
    EXPECT_NE(sent.find("\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n"),
              std::string::npos);
    EXPECT_EQ(sent.find("Expect:"), std::string::npos);
    EXPECT_EQ(BodyOf(sent),
              voice::BuildMultipartBody(boundary, request.fields, "voice", file_, ReadFile(file_)));

    // The next upload of the run takes the next boundary.
    RawHttpServer again(kOk);
    EXPECT_TRUE(voice::MultipartPost(Request(again.Url("/")), boundaries).ok);
    const auto second = again.Requests();
    ASSERT_EQ(second.size(), 1U);
    voice::BoundaryGenerator fresh;
    fresh.NextBoundary();
    EXPECT_NE(second[0].find("boundary=" + fresh.NextBoundary() + "\r\n"), std::string::npos);
}

TEST_F(Upload, StatusAndResponseLengthDecide) {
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
        EXPECT_EQ(result.ok, result.reason.empty());
    }
}

TEST_F(Upload, RefusedBeforeAnyConnection) {
    RawHttpServer server(kOk);
    ASSERT_TRUE(server.Listening());
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
    const std::string longPath = "/" + std::string(255, 'p');
    const std::string longHost = std::string(256, 'h');
    struct Case {
        std::string url;
        voice::FormFields fields;
        std::string file;
        std::string partName = "voice";
    };
    std::ofstream(dir_ / "empty.wav").flush();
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
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(Upload, GoesThroughTheEnvironmentsProxy) {
    RawHttpServer proxy(kOk);
    ASSERT_TRUE(proxy.Listening());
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
    EXPECT_EQ(proxy.Connections(), 1);
}

TEST_F(Upload, HttpsChecksTheCertificate) {
    HttpsServer server(dir_.Path().string());
    ASSERT_TRUE(server.Running()) << server.Failure();
    voice::BoundaryGenerator boundaries;
    const voice::UploadResult untrusted =
        voice::MultipartPost(Request(server.Url("/up")), boundaries);
    EXPECT_FALSE(untrusted.ok);
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_FALSE(untrusted.reason.empty());

    // The same server, its certificate trusted: the refusal was the certificate's.
    voice::UploadRequest trusted = Request(server.Url("/up"));
    trusted.caFile = server.Certificate();
    const voice::UploadResult result = voice::MultipartPost(trusted, boundaries);
    EXPECT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.response, "OK");
}

TEST_F(Upload, DeliveryWritesTheTemporaryWaveAndPostsIt) {
    env_.Set("TMP", dir_.Path().string());
    RawHttpServer server(kOk);
    ASSERT_TRUE(server.Listening());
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
    EXPECT_EQ(empty.path, (dir_ / "tmpwav3.wav").string());
    EXPECT_TRUE(empty.upload.ok);
    EXPECT_EQ(ReadFile(empty.path).size(), 46U);
}

} // namespace
