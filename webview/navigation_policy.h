// Where the device view may go. The view shows one device's own pages and the
// program's status pages; the device, its cable and its pages are untrusted,
// so anything else a page asks for is refused, and only a link the technician
// clicked may leave the program, for the desktop's browser. Plain C++ so the
// rules can be checked by a table.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace webview {

// Scheme, host and port as a browser compares them (port made explicit for
// http and https; -1 where a scheme has none).
struct Origin {
    std::string scheme;
    std::string host;
    int port = -1;

    bool operator==(const Origin&) const = default;
};

enum class NavigationKind {
    ProgramLoad, // the program's own load of a status page or the device page
    LinkClicked, // also a page's script setting its location: the engine does not tell them apart
    FormSubmitted,
    BackForward,
    Reload,
    Redirect,
    Other,
};

struct NavigationRequest {
    Origin target;
    NavigationKind kind = NavigationKind::Other;
    bool mainFrame = true;
    bool userGesture = false; // the technician clicked or pressed a key in the view just before
};

struct NavigationContext {
    // The current device's origins: the one its page was opened at, and its
    // own https origin once it redirected there. Empty: no device page open.
    std::vector<Origin> device;
    bool runningAsRoot = false;
};

enum class NavigationVerdict {
    Allow,
    AllowAndAdopt,        // the device moving itself to https on its own address
    OpenInDesktopBrowser, // a link the technician clicked to another http(s) address
    Refuse,
};

NavigationVerdict DecideNavigation(const NavigationRequest& request,
                                   const NavigationContext& context);

bool IsWebScheme(const std::string& scheme);

} // namespace webview
