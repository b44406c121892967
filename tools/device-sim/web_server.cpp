/*
 * Serves the simulated device's web pages over HTTP, and also over HTTPS with a self-signed
 * certificate when an HTTPS port is set, journaling logins, uploads and page-script reports so a
 * test can follow what a browser did. Start creates the plain server and then the optional secure
 * one; Listen gives each the same routes through Route and runs it on a thread of its own.
 * Handlers read and change the shared DeviceState and write to the Journal; protected pages first
 * pass LoggedIn, which has WebLogin check the Authorization header. Stop sets stopping_ under
 * stopMutex_ and wakes any delayed upload before stopping and joining every server, and Start
 * calls Stop first.
 */
#include "tools/device-sim/web_server.h"

#include "platform/netif.h"
#include "platform/write_all.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace devicesim {

namespace {

// SafeUploadName stops once a cleaned name reaches this many characters.
constexpr std::size_t kNameLimit = 100;
// Listen sets this as the payload limit of every server, so httplib refuses a request whose body
// is larger before any handler sees it.
constexpr std::size_t kUploadLimit = 64 * 1024 * 1024; // far above a spoken message
// StoreUpload gives up, returning an empty path, after this many candidate names have all existed.
constexpr int kNameTries = 10000;

// Page puts this into every page's head; the band class styles the header that carries the page
// title.
constexpr const char* kStyle = R"(
body { margin: 0; font-family: sans-serif; background: #fafafa; color: #212121; }
.band { background: #2E7D32; color: #ffffff; min-height: 96px; width: 100%;
        box-sizing: border-box; padding: 24px 32px; margin: 0; }
.band h1 { margin: 0; font-size: 32px; font-weight: normal; color: #ffffff; }
main { padding: 16px 32px; }
table.facts td { padding: 2px 16px 2px 0; }
section { margin: 16px 0; }
#service button { margin: 0 8px 8px 0; }
)";

// Content type of the HTML answers; a few handlers spell the same string out instead.
constexpr const char* kHtml = "text/html; charset=utf-8";

// An address that must never be reached: only a link (TEST-NET-2).
constexpr const char* kElsewhere = "http://198.51.100.1/";

// The service section's scripts: each outcome goes to /report, so a test sees
// it in the journal without looking at the screen.
constexpr const char* kServiceScript = R"(<script>
function report(event, detail) {
  var url = '/report?event=' + encodeURIComponent(event);
  if (detail !== undefined) { url += '&detail=' + encodeURIComponent(detail); }
  return fetch(url, {cache: 'no-store'}).catch(function () {});
}
function show(text) { document.getElementById('service-status').textContent = text; }
function on(id, handler) { document.getElementById(id).addEventListener('click', handler); }
on('help-window-button', function () { window.open('/help?via=window-open'); });
on('script-navigate-button', function () { location.href = 'http://198.51.100.1/script'; });
on('reboot-button', function () {
  if (confirm('Reboot the device now?')) {
    fetch('/reboot-request', {method: 'POST', cache: 'no-store'}).then(
      function (answer) { show(answer.ok ? 'Reboot requested.' : 'Reboot refused.'); },
      function () { show('The reboot request failed.'); });
  } else {
    report('reboot cancelled');
    show('Reboot cancelled.');
  }
});
on('alert-button', function () {
  alert('Hello from the device.');
  report('alert closed');
  show('Message closed.');
});
on('prompt-button', function () {
  var answer = prompt('Name for the service note:', 'Service visit');
  if (answer === null) {
    report('prompt cancelled');
    show('No note.');
  } else {
    report('prompt answered', answer);
    show('Note: ' + answer);
  }
});
on('notification-button', function () {
  if (!('Notification' in window)) { report('notification', 'unsupported'); return; }
  Promise.resolve(Notification.requestPermission()).then(
    function (result) { report('notification', result); show('Notifications: ' + result); },
    function (error) { report('notification', error.name); show('Notifications: ' + error.name); });
});
on('microphone-button', function () {
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    // Browsers offer no microphone to a page that is not a secure context.
    report('microphone', window.isSecureContext ? 'unsupported' : 'insecure-context');
    return;
  }
  navigator.mediaDevices.getUserMedia({audio: true}).then(
    function (stream) {
      stream.getTracks().forEach(function (track) { track.stop(); });
      report('microphone', 'granted');
      show('Microphone: granted');
    },
    function (error) { report('microphone', error.name); show('Microphone: ' + error.name); });
});
</script>
)";

// The help link adds via=link and the help button adds via=window-open, so the journaled detail
// tells how the window was opened; a bare /help reports "unknown".
constexpr const char* kHelpScript = R"(<script>
var via = new URLSearchParams(location.search).get('via') || 'unknown';
fetch('/report?event=help%20window%20loaded&detail=' + encodeURIComponent(via),
      {cache: 'no-store'}).catch(function () {});
</script>
)";

// What a page's script may report, each one journaled as "web: EVENT [DETAIL]".
const std::set<std::string>& ReportedEvents() {
    // /report answers 400 to any event name not in this set, so only these names reach the
    // journal; a new script report must be added here too.
    static const std::set<std::string> events = {
        "reboot cancelled", "alert closed", "prompt answered",    "prompt cancelled",
        "notification",     "microphone",   "help window loaded",
    };
    return events;
}

// Whole seconds of the steady clock, the "now" WebLogin expects; wall-clock changes do not move
// it, so nonce ages stay consistent.
std::int64_t SteadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The host part of a Host header when it is a plain name or IPv4 address.
std::string HostName(const std::string& header) {
    const std::string host = header.substr(0, header.find(':'));
    // 253 is the longest DNS name; an empty or longer host gives "", and ServiceSection then falls
    // back to the device address.
    if (host.empty() || host.size() > 253) {
        return "";
    }
    for (const char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!plain) {
            return "";
        }
    }
    return host;
}

// An HTTPS server with a certificate made now and signed by itself: a browser
// shows its certificate error, as with a real device. nullptr when OpenSSL fails.
std::unique_ptr<httplib::Server> SelfSignedServer(const std::string& commonName) {
    // Every certificate step is chained with &&, so the first failure stops the rest and leaves
    // made false; notBefore goes an hour back so a client clock slightly behind still accepts it,
    // and notAfter is 30 days ahead.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool made = key != nullptr && cert != nullptr;
    if (made) {
        X509_NAME* name = X509_get_subject_name(cert);
        // Version value 2 is X.509 v3 (the field counts from zero), and setting the issuer to the
        // subject name is what makes the certificate self-signed.
        made = X509_set_version(cert, 2) == 1 &&
               ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
               X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
               X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600) != nullptr &&
               X509_set_pubkey(cert, key) == 1 &&
               X509_NAME_add_entry_by_txt(
                   name, "CN", MBSTRING_UTF8,
                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
               X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    std::unique_ptr<httplib::Server> server;
    if (made) {
        // The context takes references of its own.
        auto ssl = std::make_unique<httplib::SSLServer>(cert, key);
        if (ssl->is_valid()) {
            server = std::move(ssl);
        }
    }
    // Runs on success and failure alike; OpenSSL's free functions accept null, which covers a
    // failed EVP_EC_gen or X509_new.
    X509_free(cert);
    EVP_PKEY_free(key);
    return server;
}

// The host for the other-port link is the Host header's host, else the device address, else
// "localhost" when the device has no address yet.
std::string ServiceSection(const DeviceView& view, const std::string& host) {
    const std::string name =
        host.empty() ? (view.address != 0 ? platform::FormatIpv4(view.address) : "localhost")
                     : host;
    // 8081 links to 8082 and every other port links to 8081: a device on 8082 or on 80 both point
    // at 8081.
    const unsigned otherPort = view.identity.port == 8081 ? 8082 : 8081;
    const std::string otherUrl = "http://" + name + ":" + std::to_string(otherPort) + "/";
    std::string body = "<section id=\"service\"><h2>Service</h2>\n<ul>\n";
    // Link texts are escaped while the opening tags are literals; only the other-port URL carries
    // request data, and it is escaped too.
    const std::pair<std::string, std::string> links[] = {
        {"<a id=\"config-basic-link\" href=\"/config/basic\">", "Configuration (Basic login)"},
        {"<a id=\"config-digest-link\" href=\"/config/digest\">", "Configuration (Digest login)"},
        {std::string("<a id=\"backup-link\" href=\"") + kBackupPath + "\">",
         "Download the configuration backup"},
        {"<a id=\"help-link\" href=\"/help?via=link\" target=\"_blank\">", "Help in a new window"},
        {std::string("<a id=\"vendor-link\" href=\"") + kElsewhere + "\">", "Vendor website"},
        {"<a id=\"other-port-link\" href=\"" + HtmlEscape(otherUrl) + "\">",
         "Service port " + std::to_string(otherPort)},
        {"<a id=\"service-app-link\" href=\"zelkor-service://open\">", "Open the service app"},
        {"<a id=\"file-link\" href=\"file:///etc/hostname\">", "This computer's host name file"},
    };
    for (const auto& [open, text] : links) {
        body += "<li>" + open + HtmlEscape(text) + "</a></li>\n";
    }
    body += "</ul>\n<form id=\"firmware-form\" method=\"post\" action=\"/firmware\" "
            "enctype=\"multipart/form-data\"><input id=\"firmware-file\" type=\"file\" "
            "name=\"firmware\"> <button id=\"firmware-submit\" type=\"submit\">Upload "
            "firmware</button></form>\n<p>";
    // These ids must match the on() calls in kServiceScript; the script is appended after the
    // closing section, so every id it looks up already exists when it runs.
    const std::pair<const char*, const char*> buttons[] = {
        {"help-window-button", "Help in a window"},
        {"script-navigate-button", "Go to the vendor website"},
        {"reboot-button", "Reboot"},
        {"alert-button", "Show a message"},
        {"prompt-button", "Name a service note"},
        {"notification-button", "Allow notifications"},
        {"microphone-button", "Test the microphone"},
    };
    for (const auto& [id, text] : buttons) {
        body += std::string("<button id=\"") + id + "\" type=\"button\">" + text + "</button>\n";
    }
    body += "</p>\n<p id=\"service-status\"></p>\n</section>\n";
    return body + kServiceScript;
}

// The title is escaped in both places, but body goes in as given, so every caller escapes its own
// values.
std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
           "</title><style>" + kStyle + "</style></head><body>\n<header class=\"band\"><h1>" +
           HtmlEscape(title) + "</h1></header>\n<main>\n" + body + "</main></body></html>\n";
}

// name-<n>.ext: the counter goes before the extension so the file keeps its type.
std::string Numbered(const std::string& name, int n) {
    // rfind takes the last dot: "fw.bin" with 2 gives "fw-2.bin", "a.tar.gz" gives "a.tar-2.gz",
    // "README" gives "README-2", and a leading-dot name like ".cfg" gives ".cfg-2".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return name + "-" + std::to_string(n);
    }
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

} // namespace

// Escapes the five characters that matter in text and in quoted attribute values, so one result
// can go in either place.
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

// Labels are fixed literals; every value from the device state is escaped before it enters the
// table, the form or the event list.
std::string RenderDevicePage(const DeviceView& view, const std::string& host) {
    const discovery::Offer& id = view.identity;
    // An address of 0 means no lease yet and shows as "none".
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
    // The input's maxlength matches the capacity ValidLocation enforces on the server; the browser
    // limit alone does not bind a client.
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
    body += "</section>\n";
    body += ServiceSection(view, host);
    body += "<p><a href=\"/logout.cmd\">Log out</a></p>\n";
    // The location goes in raw here because Page escapes the title.
    return Page("Dived-orodor " + id.location, body);
}

// Keeps only the part after the last '/' or '\', since a client may send a path from either kind
// of system, then replaces each byte outside [A-Za-z0-9._-] with '_': "../../x.sh" gives "x.sh",
// "my file.bin" gives "my_file.bin", and each byte of a multi-byte UTF-8 character becomes its own
// '_'.
std::string SafeUploadName(const std::string& filename) {
    const std::size_t slash = filename.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? filename : filename.substr(slash + 1);
    std::string safe;
    for (const char c : base) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        // Leading dots are dropped, so the result never starts with '.' and cannot be "." or "..";
        // "..." gives "", for which StoreUpload picks upload-N.bin.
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
    // With a name the first try is the name itself, then name-1, name-2 and so on; without one the
    // tries start at upload-1.bin.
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
            // Any error other than an existing name, such as a missing folder, ends the search at
            // once instead of trying further names.
            return "";
        }
        const bool written = static_cast<bool>(platform::WriteAll(fd, bytes));
        // close is called even when writing failed, and a partly written file is removed, so a
        // stored path always holds all the bytes.
        if (::close(fd) != 0 || !written) {
            ::unlink(path.c_str());
            return "";
        }
        return path;
    }
    return "";
}

// Builds the same bytes on every call, so a downloaded backup can be compared with the copy
// WriteBackupCopy stores.
std::string ConfigurationBackup() {
    // The explicit length keeps the embedded NUL and the byte after it; the C-string constructor
    // would stop at the NUL.
    std::string bytes("ZLKCFG\0\x01", 8);
    bytes += "[network]\r\naddress=dhcp\r\nweb-port=80\r\n[alarm]\r\nzones=4\r\n[blob]\r\n";
    // Every byte value once, then a fixed pseudo-random stream: a download
    // that mangles line ends, NULs or high bytes shows in a comparison.
    for (int value = 0; value < 256; ++value) {
        bytes += static_cast<char>(value);
    }
    // A xorshift32 generator with shifts 13, 17 and 5 from a fixed, nonzero seed (a zero state
    // would stay zero forever), so the stream is the same each run.
    std::uint32_t state = 0x2E7D32U;
    // One byte per step, so the loop ends at exactly 3072 bytes.
    while (bytes.size() < 3 * 1024) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes += static_cast<char>(state & 0xFF);
    }
    return bytes;
}

bool WriteBackupCopy(const std::string& folder) {
    const std::string path = folder + "/" + kBackupStoreName;
    // StoreUpload never overwrites, so an old copy must go first or the new one would land under a
    // numbered name; a copy that is not there (ENOENT) is fine.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    // True only when the copy was stored under exactly kBackupStoreName.
    return StoreUpload(folder, kBackupStoreName, ConfigurationBackup()) == path;
}

// The realm appears in each WWW-Authenticate challenge, on the login and configuration pages, and
// as the HTTPS certificate's common name.
std::string LoginRealm(const std::string& serial) {
    return "Dived-orodor " + OneLine(serial);
}

// size() counts bytes, so a multi-byte UTF-8 character uses several of the kTextCapacity bytes; C0
// controls and DEL are refused, bytes from 0x80 up are allowed.
bool ValidLocation(const std::string& location) {
    if (location.empty() || location.size() > discovery::kTextCapacity) {
        return false;
    }
    for (const char c : location) {
        // The cast keeps bytes of 0x80 and above from turning negative and failing the < 0x20
        // test.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

// login_ reads options_.login, not the moved-from options parameter, so options_ must be declared
// before login_ for it to be initialised first.
WebServer::WebServer(DeviceState& state, Journal& journal, std::string storeFolder,
                     WebOptions options)
    : state_(state), journal_(journal), storeFolder_(std::move(storeFolder)),
      options_(std::move(options)),
      login_(options_.login, LoginRealm(state.View().identity.serial)) {}

// Joins the server threads before the members their handlers use are destroyed.
WebServer::~WebServer() {
    Stop();
}

// One "now" serves both the check and the challenge; true only for Ok, which also sets the session
// cookie, otherwise res is filled as a 401 and the caller must return without touching it.
bool WebServer::LoggedIn(const httplib::Request& req, httplib::Response& res, AuthScheme scheme) {
    const std::int64_t now = SteadySeconds();
    const LoginOutcome outcome =
        login_.Check(scheme, req.get_header_value("Authorization"), req.method, req.target, now);
    const std::string kind = SchemeName(scheme);
    switch (outcome) {
    case LoginOutcome::Ok:
        journal_.Note("web: login ok " + kind + " " + EscapedLine(login_.User()));
        res.set_header("Set-Cookie", login_.SessionCookie());
        return true;
    case LoginOutcome::Missing:
        journal_.Note("web: login asked " + kind);
        break;
    case LoginOutcome::Stale:
        journal_.Note("web: login stale " + kind);
        break;
    case LoginOutcome::Refused:
        journal_.Note("web: login refused " + kind);
        break;
    }
    res.status = 401;
    // stale=true is sent only for a Stale outcome, so the browser retries with the same
    // credentials on a fresh nonce instead of asking the user again.
    res.set_header("WWW-Authenticate",
                   login_.Challenge(scheme, now, outcome == LoginOutcome::Stale));
    res.set_content(Page("Login required", "<p>Login required: this page of " +
                                               HtmlEscape(login_.Realm()) +
                                               " opens with the device's user name and "
                                               "password.</p>\n"),
                    kHtml);
    return false;
}

// wait_for with a predicate returns true once stopping_ is true, including when it was set before
// the wait began or after a spurious wakeup; negated, true means the full delay passed and false
// means the server is stopping.
bool WebServer::WaitUploadDelay() {
    std::unique_lock<std::mutex> lock(stopMutex_);
    return !stopWake_.wait_for(lock, std::chrono::seconds(options_.uploadDelaySeconds),
                               [this] { return stopping_; });
}

// Runs once for each server, so the HTTP and HTTPS servers offer identical routes over the same
// state, journal and login.
void WebServer::Route(httplib::Server& server) {
    // Returns Unhandled every time, so the cookie check only notes and each request still reaches
    // its route.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        // Another device's login showing up here means the browser shares
        // its cookies between devices at one address.
        if (req.has_header("Cookie") &&
            login_.CarriesForeignSession(req.get_header_value("Cookie"))) {
            journal_.Note("web: foreign session cookie");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get(
        "/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/zelkor"); });
    server.Get("/zelkor", [this](const httplib::Request& req, httplib::Response& res) {
        // The main page asks for Basic login only when loginMainPage is set; otherwise it opens to
        // anyone.
        if (options_.loginMainPage && !LoggedIn(req, res, AuthScheme::Basic)) {
            return;
        }
        res.set_content(RenderDevicePage(state_.View(), HostName(req.get_header_value("Host"))),
                        kHtml);
    });
    // Both paths serve the same page and differ only in the scheme, captured by value for each
    // handler.
    for (const auto& [path, scheme] : {std::pair{"/config/basic", AuthScheme::Basic},
                                       std::pair{"/config/digest", AuthScheme::Digest}}) {
        server.Get(path, [this, scheme](const httplib::Request& req, httplib::Response& res) {
            if (!LoggedIn(req, res, scheme)) {
                return;
            }
            const DeviceView view = state_.View();
            res.set_content(
                Page("Configuration",
                     "<p id=\"config-realm\">Configuration of " + HtmlEscape(login_.Realm()) +
                         "</p>\n<p>Logged in as " + HtmlEscape(login_.User()) + " with " +
                         (scheme == AuthScheme::Basic ? "Basic" : "Digest") +
                         " login.</p>\n<table class=\"facts\"><tr><td>Location</td><td>" +
                         HtmlEscape(view.identity.location) +
                         "</td></tr><tr><td>Web port</td><td>" +
                         std::to_string(view.identity.port) +
                         "</td></tr></table>\n<p><a href=\"/zelkor\">Back</a></p>\n"),
                kHtml);
        });
    }
    // Served without any login, as an attachment under kBackupFileName.
    server.Get(kBackupPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition",
                       std::string("attachment; filename=\"") + kBackupFileName + "\"");
        res.set_content(ConfigurationBackup(), "application/octet-stream");
    });
    server.Get("/help", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Page("Dived-orodor help",
                             "<p id=\"help-text\">Device help window: this page opened in a "
                             "window of its own.</p>\n" +
                                 std::string(kHelpScript)),
                        kHtml);
    });
    server.Get("/report", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string event = req.get_param_value("event");
        // Unknown names are refused with 400 and leave no journal line.
        if (ReportedEvents().count(event) == 0) {
            res.status = 400;
            res.set_content("Unknown event\n", "text/plain");
            return;
        }
        std::string line = "web: " + event;
        if (req.has_param("detail")) {
            // The detail is free text from the page, so it is passed through EscapedLine before it
            // enters the journal.
            line += " " + EscapedLine(req.get_param_value("detail"));
        }
        journal_.Note(line);
        res.status = 204;
    });
    server.Post("/reboot-request", [this](const httplib::Request&, httplib::Response& res) {
        // Noted only: the WDLP Reboot command is what restarts the device.
        state_.AddEvent("Reboot asked from the page");
        journal_.Note("web: reboot confirmed");
        res.set_content("Reboot requested\n", "text/plain");
    });
    // Each file part is stored under its cleaned name; if one fails to store, the answer is 500
    // while parts stored before it stay on disk and in the journal.
    server.Post("/firmware", [this](const httplib::Request& req, httplib::Response& res) {
        std::string answer;
        for (const auto& [field, part] : req.files) {
            if (part.filename.empty()) {
                continue;
            }
            const std::string path =
                StoreUpload(storeFolder_, SafeUploadName(part.filename), part.content);
            if (path.empty()) {
                res.status = 500;
                res.set_content(Page("Firmware", "<p>The firmware cannot be stored.</p>\n"), kHtml);
                return;
            }
            // The stored name is what follows the last '/', which StoreUpload always places
            // between folder and name.
            const std::string stored = path.substr(path.rfind('/') + 1);
            const std::string size = std::to_string(part.content.size());
            state_.AddEvent("Firmware " + stored + " received (" + size + " bytes)");
            journal_.Note("web: firmware " + stored + " bytes=" + size);
            answer += "<p>Firmware " + HtmlEscape(stored) + " received: " + size + " bytes.</p>\n";
        }
        // No part carried a filename, for example a form sent without choosing a file.
        if (answer.empty()) {
            res.status = 400;
            res.set_content(Page("Firmware", "<p>Choose a firmware file first.</p>\n"), kHtml);
            return;
        }
        res.set_content(Page("Firmware received", answer + "<p><a href=\"/zelkor\">Back</a></p>\n"),
                        kHtml);
    });
    server.Post("/zelkor", [this](const httplib::Request& req, httplib::Response& res) {
        if (options_.loginMainPage && !LoggedIn(req, res, AuthScheme::Basic)) {
            return;
        }
        // test-alarm wins over a location field; the location form sends action=location, which
        // falls through to the has_param test.
        const std::string action = req.get_param_value("action");
        if (action == "test-alarm") {
            state_.AddEvent("Test alarm from the page");
            journal_.Note("ALARM test");
        } else if (req.has_param("location")) {
            const std::string location = req.get_param_value("location");
            if (!ValidLocation(location)) {
                res.status = 400;
                // This answer is sent with 400 before the state is touched, so an invalid location
                // leaves the stored one unchanged.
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
    // Only shows a page; no session, cookie or stored credential is changed here.
    server.Get("/logout.cmd", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Page("Dived-orodor", "<p>Logged out</p>\n"), "text/html; charset=utf-8");
    });
    server.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
        // Each entry pairs a cleaned name with a pointer into req, which stays alive for the whole
        // handler.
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
            // A body that is not multipart is stored whole; the empty name makes StoreUpload
            // choose upload-N.bin.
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
        // The files are stored and journaled before the wait, so a test sees them while the client
        // still waits for the answer.
        if (options_.uploadDelaySeconds > 0) {
            journal_.Note("web: upload answer in " + std::to_string(options_.uploadDelaySeconds) +
                          " s");
            if (!WaitUploadDelay()) {
                // Stop cut the delay short; the files are already stored.
                res.status = 503;
                res.set_content("The device is stopping\n", "text/plain");
                return;
            }
        }
        res.set_content("OK", "text/plain");
    });
    // Runs after each request with a journal line; OneLine is applied to method, path and remote
    // address, all of which come from the client.
    server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        journal_.Note("HTTP " + OneLine(req.method) + " " + OneLine(req.path) + " from " +
                      OneLine(req.remote_addr));
    });
}

// Port 0 asks for any free port, and bind_to_any_port returns it or a negative value; bound is 0
// on every failure and the server is dropped.
bool WebServer::Listen(std::unique_ptr<httplib::Server> server, std::uint16_t port,
                       const char* kind, std::uint16_t& bound) {
    server->set_payload_max_length(kUploadLimit);
    Route(*server);
    if (port == 0) {
        const int any = server->bind_to_any_port(options_.listenAddress);
        bound = any > 0 ? static_cast<std::uint16_t>(any) : 0;
    } else if (server->bind_to_port(options_.listenAddress, port)) {
        bound = port;
    } else {
        bound = 0;
    }
    if (bound == 0) {
        std::fprintf(stderr, "device-sim: the %s server cannot listen on port %u\n", kind,
                     static_cast<unsigned>(port));
        return false;
    }
    httplib::Server* raw = server.get();
    // The raw pointer stays valid because servers_ owns the server until Stop has joined this
    // thread.
    std::thread thread([raw] { raw->listen_after_bind(); });
    // stop() only reaches a server that runs: wait until it does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 5 ms for up to 5 s; after the deadline the server is kept anyway, and Stop still
    // joins its thread.
    while (!raw->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    servers_.push_back(Listener{std::move(server), std::move(thread)});
    return true;
}

// Stop first so a second Start does not leave old servers running; stopping_ is reset under the
// lock or a delayed upload would end at once.
bool WebServer::Start(std::uint16_t port) {
    Stop();
    {
        const std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = false;
    }
    if (!Listen(std::make_unique<httplib::Server>(), port, "web", port_)) {
        return false;
    }
    journal_.Note("WEB " + std::to_string(port_));
    if (options_.httpsPort != 0) {
        auto secure = SelfSignedServer(login_.Realm());
        std::uint16_t bound = 0;
        if (secure == nullptr) {
            std::fprintf(stderr, "device-sim: cannot make the HTTPS certificate\n");
        }
        // A failed HTTPS start also stops the plain server, so Start returns true only with every
        // requested server listening.
        if (secure == nullptr || !Listen(std::move(secure), options_.httpsPort, "HTTPS", bound)) {
            Stop();
            return false;
        }
        journal_.Note("WEB https " + std::to_string(bound));
    }
    return true;
}

// With no servers this returns at once, so repeated calls and the destructor after a failed Start
// do nothing.
void WebServer::Stop() {
    if (servers_.empty()) {
        return;
    }
    {
        // First the handlers that wait, or stop() would wait for them.
        const std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopWake_.notify_all();
    for (Listener& listener : servers_) {
        // stop() ends the accept loop, then the join waits for listen_after_bind to return; clear
        // then destroys each server after its thread is done.
        listener.server->stop();
        if (listener.thread.joinable()) {
            listener.thread.join();
        }
    }
    servers_.clear();
}

} // namespace devicesim
