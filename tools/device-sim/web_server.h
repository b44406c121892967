// The device's web server: its page, the logout page, the upload endpoint
// that keeps what it receives in the store folder, and what real device pages
// use besides: login-protected configuration pages, a backup download, a
// firmware form, new windows, links that lead away, and scripts that ask for
// dialogs and permissions and report the outcome to the journal.
#pragma once

#include "tools/device-sim/device_state.h"
#include "tools/device-sim/journal.h"
#include "tools/device-sim/web_login.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace devicesim {

std::string HtmlEscape(const std::string& text);

// The page at /zelkor. host names the device in links to its other port (the
// Host the browser used, without port); empty: its address.
std::string RenderDevicePage(const DeviceView& view, const std::string& host = "");

// The configuration backup the page offers for download: fixed bytes, the
// same on every run, with every byte value in it.
std::string ConfigurationBackup();
inline constexpr char kBackupPath[] = "/backup/zelkor-backup.cfg";
inline constexpr char kBackupFileName[] = "zelkor-backup.cfg";
// Its copy in the store folder, for the tests to compare a download with.
inline constexpr char kBackupStoreName[] = "backup.cfg";
// Writes the copy, replacing one left there; false when it cannot.
bool WriteBackupCopy(const std::string& folder);

// The realm of the device's logins: names the device, so two are told apart.
std::string LoginRealm(const std::string& serial);

// Longest --upload-delay: the wait holds one of the server's threads.
inline constexpr int kUploadDelayLimit = 600;

struct WebOptions {
    Login login;
    bool loginMainPage = false; // /zelkor itself behind Basic
    int uploadDelaySeconds = 0; // /upload answers this long after the body
    std::uint16_t httpsPort = 0;
    std::string listenAddress = "0.0.0.0";
};

// The name an uploaded file is kept under: the last component of the name the
// client gave (either slash, as a client on any system may send a full path),
// reduced to letters, digits, '.', '-' and '_', never starting with a dot (so
// never "..", never hidden), at most 100 characters. Empty when nothing is left.
std::string SafeUploadName(const std::string& filename);

// Writes bytes to a new file in folder named after safeName ("upload-<n>.bin"
// when empty), with a counter before the extension when the name is taken.
// Never replaces or follows an existing entry. The path, or "" on failure.
std::string StoreUpload(const std::string& folder, const std::string& safeName,
                        const std::string& bytes);

// Location text a form may set: what the WDLP offer can carry, one line.
bool ValidLocation(const std::string& location);

class WebServer {
  public:
    WebServer(DeviceState& state, Journal& journal, std::string storeFolder,
              WebOptions options = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on the listen address at port (0: any free one) from a thread
    // of its own, and on the HTTPS port when there is one; false when a port
    // cannot be bound.
    bool Start(std::uint16_t port);
    void Stop();
    bool Running() const { return !servers_.empty(); }
    // The HTTP port listened on, once started.
    std::uint16_t Port() const { return port_; }

  private:
    struct Listener {
        std::unique_ptr<httplib::Server> server;
        std::thread thread;
    };
    bool Listen(std::unique_ptr<httplib::Server> server, std::uint16_t port, const char* kind,
                std::uint16_t& bound);
    void Route(httplib::Server& server);
    // Answers 401 with the challenge unless the request carries the login.
    bool LoggedIn(const httplib::Request& req, httplib::Response& res, AuthScheme scheme);
    // Waits the upload delay; false when the server stops meanwhile.
    bool WaitUploadDelay();

    DeviceState& state_;
    Journal& journal_;
    std::string storeFolder_;
    WebOptions options_;
    WebLogin login_;
    std::vector<Listener> servers_;
    std::uint16_t port_ = 0;
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopping_ = false;
};

} // namespace devicesim
