#include "tools/device-sim/web_server.h"

#include "platform/netif.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace devicesim {

namespace {

constexpr std::size_t kNameLimit = 100;
constexpr std::size_t kUploadLimit = 64 * 1024 * 1024; // far above a spoken message
constexpr int kNameTries = 10000;

constexpr const char* kStyle = R"(
body { margin: 0; font-family: sans-serif; background: #fafafa; color: #212121; }
.band { background: #2E7D32; color: #ffffff; min-height: 96px; width: 100%;
        box-sizing: border-box; padding: 24px 32px; margin: 0; }
.band h1 { margin: 0; font-size: 32px; font-weight: normal; color: #ffffff; }
main { padding: 16px 32px; }
table.facts td { padding: 2px 16px 2px 0; }
section { margin: 16px 0; }
)";

std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
           "</title><style>" + kStyle + "</style></head><body>\n<header class=\"band\"><h1>" +
           HtmlEscape(title) + "</h1></header>\n<main>\n" + body + "</main></body></html>\n";
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// name-<n>.ext: the counter goes before the extension so the file keeps its type.
std::string Numbered(const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return name + "-" + std::to_string(n);
    }
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

} // namespace

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string RenderDevicePage(const DeviceView& view) {
    const discovery::Offer& id = view.identity;
    const std::string address = view.address != 0 ? platform::FormatIpv4(view.address) : "none";
    std::string body = "<section><table class=\"facts\">\n";
    const std::pair<const char*, std::string> facts[] = {
        {"Location", id.location}, {"Serial number", id.serial}, {"Type", id.type},
        {"MAC address", id.mac},   {"IP address", address},      {"Lease", view.leaseState},
    };
    for (const auto& [label, value] : facts) {
        body += std::string("<tr><td>") + label + "</td><td>" + HtmlEscape(value) + "</td></tr>\n";
    }
    body += "</table></section>\n";
    body += "<section><h2>Location</h2><form method=\"post\" action=\"/zelkor\">"
            "<input type=\"text\" name=\"location\" maxlength=\"" +
            std::to_string(discovery::kTextCapacity) + "\" value=\"" + HtmlEscape(id.location) +
            "\"> <button type=\"submit\" name=\"action\" value=\"location\">Save</button>"
            "</form></section>\n";
    body += "<section><h2>Alarm</h2><form method=\"post\" action=\"/zelkor\">"
            "<button type=\"submit\" name=\"action\" value=\"test-alarm\">Test alarm</button>"
            "</form></section>\n";
    body += "<section><h2>Events</h2>";
    if (view.events.empty()) {
        body += "<p>No events yet.</p>";
    } else {
        body += "<ul class=\"events\">\n";
        for (const DeviceEvent& event : view.events) {
            body += "<li>" + HtmlEscape(event.time) + " " + HtmlEscape(event.text) + "</li>\n";
        }
        body += "</ul>";
    }
    body += "</section>\n<p><a href=\"/logout.cmd\">Log out</a></p>\n";
    return Page("Dived-orodor " + id.location, body);
}

std::string SafeUploadName(const std::string& filename) {
    const std::size_t slash = filename.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? filename : filename.substr(slash + 1);
    std::string safe;
    for (const char c : base) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (safe.empty() && c == '.') {
            continue;
        }
        safe += plain ? c : '_';
        if (safe.size() == kNameLimit) {
            break;
        }
    }
    return safe;
}

std::string StoreUpload(const std::string& folder, const std::string& safeName,
                        const std::string& bytes) {
    for (int n = safeName.empty() ? 1 : 0; n < kNameTries; ++n) {
        std::string path = folder + "/";
        if (safeName.empty()) {
            path += "upload-";
            path += std::to_string(n);
            path += ".bin";
        } else {
            path += n == 0 ? safeName : Numbered(safeName, n);
        }
        // O_EXCL with O_NOFOLLOW: a name already there, even a planted link, is skipped.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return "";
        }
        const bool written = WriteAll(fd, bytes);
        if (::close(fd) != 0 || !written) {
            ::unlink(path.c_str());
            return "";
        }
        return path;
    }
    return "";
}

bool ValidLocation(const std::string& location) {
    if (location.empty() || location.size() > discovery::kTextCapacity) {
        return false;
    }
    for (const char c : location) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

WebServer::WebServer(DeviceState& state, Journal& journal, std::string storeFolder)
    : state_(state), journal_(journal), storeFolder_(std::move(storeFolder)) {}

WebServer::~WebServer() {
    Stop();
}

void WebServer::Route(httplib::Server& server) {
    server.Get(
        "/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/zelkor"); });
    server.Get("/zelkor", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(RenderDevicePage(state_.View()), "text/html; charset=utf-8");
    });
    server.Post("/zelkor", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string action = req.get_param_value("action");
        if (action == "test-alarm") {
            state_.AddEvent("Test alarm from the page");
            journal_.Note("ALARM test");
        } else if (req.has_param("location")) {
            const std::string location = req.get_param_value("location");
            if (!ValidLocation(location)) {
                res.status = 400;
                res.set_content(Page("Dived-orodor", "<p>The location takes 1 to " +
                                                         std::to_string(discovery::kTextCapacity) +
                                                         " characters.</p>"),
                                "text/html; charset=utf-8");
                return;
            }
            state_.SetLocation(location);
            state_.AddEvent("Location set to " + location);
            journal_.Note("LOCATION " + OneLine(location));
        } else {
            res.status = 400;
            res.set_content("Unknown form\n", "text/plain");
            return;
        }
        // Back to the page, so a reload does not post the form again.
        res.set_redirect("/zelkor", 303);
    });
    server.Get("/logout.cmd", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Page("Dived-orodor", "<p>Logged out</p>\n"), "text/html; charset=utf-8");
    });
    server.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
        std::vector<std::pair<std::string, const std::string*>> parts;
        if (req.is_multipart_form_data()) {
            // Text fields come without a filename; every part that has one is a file.
            for (const auto& [field, part] : req.files) {
                if (!part.filename.empty()) {
                    parts.emplace_back(SafeUploadName(part.filename), &part.content);
                }
            }
            if (parts.empty()) {
                res.status = 400;
                res.set_content("No file part\n", "text/plain");
                return;
            }
        } else {
            parts.emplace_back("", &req.body);
        }
        for (const auto& [name, content] : parts) {
            const std::string path = StoreUpload(storeFolder_, name, *content);
            if (path.empty()) {
                res.status = 500;
                res.set_content("Cannot store the file\n", "text/plain");
                return;
            }
            const std::string stored = path.substr(path.rfind('/') + 1);
            state_.AddEvent("Upload " + stored + " (" + std::to_string(content->size()) +
                            " bytes)");
            journal_.Note("UPLOAD " + stored + " bytes=" + std::to_string(content->size()) +
                          " path=" + OneLine(path));
        }
        res.set_content("OK", "text/plain");
    });
    server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        journal_.Note("HTTP " + OneLine(req.method) + " " + OneLine(req.path) + " from " +
                      OneLine(req.remote_addr));
    });
}

bool WebServer::Start(std::uint16_t port) {
    Stop();
    auto server = std::make_unique<httplib::Server>();
    server->set_payload_max_length(kUploadLimit);
    Route(*server);
    if (!server->bind_to_port("0.0.0.0", port)) {
        std::fprintf(stderr, "device-sim: the web server cannot listen on port %u\n",
                     static_cast<unsigned>(port));
        return false;
    }
    httplib::Server* raw = server.get();
    thread_ = std::thread([raw] { raw->listen_after_bind(); });
    // stop() only reaches a server that runs: wait until it does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!raw->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server_ = std::move(server);
    journal_.Note("WEB " + std::to_string(port));
    return true;
}

void WebServer::Stop() {
    if (server_ == nullptr) {
        return;
    }
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    server_.reset();
}

} // namespace devicesim
