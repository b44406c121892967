#include "webview/navigation_policy.h"

#include <algorithm>

namespace webview {

bool IsWebScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

NavigationVerdict DecideNavigation(const NavigationRequest& request,
                                   const NavigationContext& context) {
    const Origin& target = request.target;
    // Only the program loads by address; it loads nothing but its own pages.
    if (request.kind == NavigationKind::ProgramLoad) {
        return NavigationVerdict::Allow;
    }
    // about:blank and srcdoc frames stay inside the page that made them.
    if (target.scheme == "about") {
        return NavigationVerdict::Allow;
    }
    if (!request.mainFrame && (target.scheme == "data" || target.scheme == "blob")) {
        return NavigationVerdict::Allow;
    }
    const bool sameDevice =
        std::find(context.device.begin(), context.device.end(), target) != context.device.end();
    if (sameDevice) {
        return NavigationVerdict::Allow;
    }
    // A device that serves its pages over TLS redirects there from plain http.
    const bool deviceHost =
        std::any_of(context.device.begin(), context.device.end(),
                    [&](const Origin& origin) { return origin.host == target.host; });
    if (deviceHost && request.kind == NavigationKind::Redirect && target.scheme == "https") {
        return NavigationVerdict::AllowAndAdopt;
    }
    // Handing an address to the desktop as root would run the user's browser as root.
    if (request.kind == NavigationKind::LinkClicked && request.mainFrame && request.userGesture &&
        IsWebScheme(target.scheme) && !target.host.empty() && !context.runningAsRoot) {
        return NavigationVerdict::OpenInDesktopBrowser;
    }
    return NavigationVerdict::Refuse;
}

} // namespace webview
