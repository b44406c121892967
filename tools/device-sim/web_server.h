// The device's web server: its configuration page, the logout page and the
// upload endpoint that keeps what it receives in the store folder.
#pragma once

#include "tools/device-sim/device_state.h"
#include "tools/device-sim/journal.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace devicesim {

std::string HtmlEscape(const std::string& text);

// The page at /zelkor.
std::string RenderDevicePage(const DeviceView& view);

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
    WebServer(DeviceState& state, Journal& journal, std::string storeFolder);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on 0.0.0.0:port from a thread of its own; false when the port
    // cannot be bound.
    bool Start(std::uint16_t port);
    void Stop();
    bool Running() const { return server_ != nullptr; }

  private:
    void Route(httplib::Server& server);

    DeviceState& state_;
    Journal& journal_;
    std::string storeFolder_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
};

} // namespace devicesim
