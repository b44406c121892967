// Servers on 127.0.0.1 for the upload tests: a raw one that records each
// request byte for byte and answers with fixed bytes, and an https one
// (python3) with a certificate made for the test.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RawHttpServer {
  public:
    // Answers every request with `response`, sent as it is, then closes.
    explicit RawHttpServer(std::string response);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    bool Listening() const { return port_ != 0; }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const;
    // The requests answered so far, waiting up to `wait` for the first.
    std::vector<std::string> Requests(std::chrono::milliseconds wait = std::chrono::seconds(5));
    int Connections() const { return connections_; }

  private:
    void Serve();
    void Answer(int fd);

    std::string response_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable answered_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 that takes connections (the kernel's backlog) but never
// reads or answers: a device that has stopped in the middle of an upload.
class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool Listening() const { return port_ != 0; }
    std::string Url(const std::string& path) const;

  private:
    int listener_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1, held bound but not listening while this lives, so
// connections to it are refused and no one else gets it.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// python3's HTTP server behind TLS with a certificate for 127.0.0.1 made with
// the openssl command; answers every POST with status 200 and "OK".
class HttpsServer {
  public:
    explicit HttpsServer(const std::string& folder);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    bool Running() const { return port_ != 0; }
    std::string Url(const std::string& path) const;
    const std::string& Certificate() const { return certificate_; }
    const std::string& Failure() const { return failure_; }

  private:
    std::string certificate_;
    std::string failure_;
    int pid_ = -1;
    int port_ = 0;
};
