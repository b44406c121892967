#include "local_servers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The longest that one poll in ReadSome waits, so a client that stops sending costs Answer at most
// this long per read.
constexpr int kIoWaitMs = 5000;

// Reads what is ready (waiting at most kIoWaitMs); false at the end or on a stall.
bool ReadSome(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    // Zero is a timeout and a negative value is an error; both end the read.
    if (::poll(&p, 1, kIoWaitMs) <= 0) {
        return false;
    }
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // Zero is the peer's end of stream, so the caller stops asking.
    if (n <= 0) {
        return false;
    }
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Finds a Content-Length header with any letter case and returns its value, or 0 when there is
// none. Only text right after a CRLF is checked, so the request line is never taken for a header.
std::size_t DeclaredLength(const std::string& headers) {
    std::size_t at = 0;
    while ((at = headers.find("\r\n", at)) != std::string::npos) {
        at += 2;
        static const char kName[] = "content-length:";
        if (::strncasecmp(headers.c_str() + at, kName, sizeof kName - 1) == 0) {
            return std::strtoul(headers.c_str() + at + sizeof kName - 1, nullptr, 10);
        }
    }
    return 0;
}

} // namespace

// The address is zeroed, so its port is 0 and the kernel picks a free one. On any failure port_
// stays 0, Listening() is false and no thread starts.
RawHttpServer::RawHttpServer(std::string response) : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
    // Serve checks stop_ after each poll of up to 50 ms, so the join returns soon after.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

std::string RawHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawHttpServer::Requests(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Returns early once a first request is recorded; the copy holds every request recorded up to
    // the return.
    answered_.wait_for(lock, wait, [this] { return !requests_.empty(); });
    return requests_;
}

void RawHttpServer::Serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The short timeout lets the loop see stop_ even when no client connects.
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Counted before the answer, so a connection whose request never completes still counts
        // without being recorded.
        ++connections_;
        Answer(fd);
        ::close(fd);
    }
}

void RawHttpServer::Answer(int fd) {
    std::string request;
    std::size_t headerEnd = std::string::npos;
    while ((headerEnd = request.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadSome(fd, request)) {
            return;
        }
    }
    // The headers are passed with their final CRLF so the last header line can match. Example: the
    // blank line found at 100 and Content-Length 12 give 100 + 4 + 12 = 116 bytes to read.
    const std::size_t total = headerEnd + 4 + DeclaredLength(request.substr(0, headerEnd + 2));
    while (request.size() < total) {
        if (!ReadSome(fd, request)) {
            return;
        }
    }
    // send may take part of the bytes, so it repeats from where it stopped; MSG_NOSIGNAL turns a
    // gone client into an error instead of SIGPIPE.
    std::size_t sent = 0;
    while (sent < response_.size()) {
        const ssize_t n =
            ::send(fd, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    {
        std::lock_guard lock(mutex_);
        // Recorded only after the answer is sent, so Requests never returns a request that is
        // still unanswered.
        requests_.push_back(std::move(request));
    }
    answered_.notify_all();
    // Let the client read everything before the socket goes.
    std::string rest;
    while (ReadSome(fd, rest)) {
    }
}

namespace {

// A socket bound to a free port of 127.0.0.1; -1 on failure.
int BoundSocket(int& port) {
    // Bound to port 0 so the kernel assigns a free port, read back with getsockname; the socket
    // does not listen.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

SilentServer::SilentServer() {
    int port = 0;
    listener_ = BoundSocket(port);
    // With backlog 8 the kernel completes connections that nobody accepts, so a client connects
    // and then hears nothing.
    if (listener_ >= 0 && ::listen(listener_, 8) == 0) {
        port_ = port;
    }
}

SilentServer::~SilentServer() {
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

std::string SilentServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

RefusingPort::RefusingPort() {
    int port = 0;
    // Bound without listen, so the port stays taken and a connection to it is refused.
    fd_ = BoundSocket(port);
    if (fd_ >= 0) {
        port_ = port;
    }
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

HttpsServer::HttpsServer(const std::string& folder) {
    certificate_ = folder + "/cert.pem";
    const std::string key = folder + "/key.pem";
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + certificate_ + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        failure_ = "openssl could not make a certificate";
        return;
    }
    static const char kScript[] = R"(
import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_POST(self):
        self.rfile.read(int(self.headers.get('Content-Length', 0)))
        self.send_response(200)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'OK')
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        failure_ = "no pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 gives the child the pipe as stdout without the close-on-exec flag, so the port the
    // script prints reaches out[0]; stderr is discarded.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string python = "python3";
    std::string dashC = "-c";
    std::string script = kScript;
    std::string keyArg = key;
    // posix_spawnp takes non-const char*, hence the writable string copies.
    char* argv[] = {python.data(),       dashC.data(),  script.data(),
                    certificate_.data(), keyArg.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        failure_ = "python3 did not start";
        return;
    }
    pid_ = pid;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        if (!ReadSome(out[0], line)) {
            break;
        }
    }
    ::close(out[0]);
    // atoi gives 0 for an empty or non-numeric line, which Running() reports as false.
    port_ = std::atoi(line.c_str());
    if (port_ == 0) {
        failure_ = "the https server did not say its port";
    }
}

HttpsServer::~HttpsServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string HttpsServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}
