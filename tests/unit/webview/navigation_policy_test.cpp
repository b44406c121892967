/*
 * Checks DecideNavigation, which takes a request (target origin, kind, main frame, user gesture)
 * and a context (the device's origins and whether the program runs as root) and returns a verdict.
 * A table of cases reaches each verdict. A second test shows that an https origin held in the
 * device list counts as the device's own, while another port on the same address does not.
 */
#include "webview/navigation_policy.h"

#include <gtest/gtest.h>

namespace webview {
namespace {

using Kind = NavigationKind;
using Verdict = NavigationVerdict;

// The device's origin in every case with a device page open: a link-local address on port 80.
const Origin kDevice{"http", "169.254.1.2", 80};

// One table row: the text printed when it fails, the request's fields, the context's two flags and
// the verdict expected.
struct Case {
    const char* what;
    Origin target;
    Kind kind;
    bool mainFrame;
    bool userGesture;
    bool root;
    bool deviceOpen;
    Verdict expected;
};

TEST(NavigationPolicy, DecidesByOriginKindGestureAndRights) {
    // Neighbouring rows differ in one field: port 8081 by script is Refuse but clicked is
    // OpenInDesktopBrowser; another address clicked is OpenInDesktopBrowser as a user but Refuse
    // as root, and Refuse again in a frame.
    const Case cases[] = {
        {"the program's own load of anything",
         {"http", "10.0.0.1", 80},
         Kind::ProgramLoad,
         true,
         false,
         true,
         false,
         Verdict::Allow},
        {"a link on the device's page to its own page", kDevice, Kind::LinkClicked, true, true,
         false, true, Verdict::Allow},
        {"a form posted to the device", kDevice, Kind::FormSubmitted, true, false, true, true,
         Verdict::Allow},
        {"the device's own redirect within its origin", kDevice, Kind::Redirect, true, false, true,
         true, Verdict::Allow},
        {"the device moving itself to https",
         {"https", "169.254.1.2", 443},
         Kind::Redirect,
         true,
         false,
         true,
         true,
         Verdict::AllowAndAdopt},
        {"https on the device's address, not by its redirect",
         {"https", "169.254.1.2", 443},
         Kind::Other,
         true,
         false,
         false,
         true,
         Verdict::Refuse},
        {"another port of the device, by script",
         {"http", "169.254.1.2", 8081},
         Kind::LinkClicked,
         true,
         false,
         false,
         true,
         Verdict::Refuse},
        {"another port of the device, clicked",
         {"http", "169.254.1.2", 8081},
         Kind::LinkClicked,
         true,
         true,
         false,
         true,
         Verdict::OpenInDesktopBrowser},
        {"another address, clicked, as a user",
         {"http", "198.51.100.1", 80},
         Kind::LinkClicked,
         true,
         true,
         false,
         true,
         Verdict::OpenInDesktopBrowser},
        {"another address, clicked, as root",
         {"http", "198.51.100.1", 80},
         Kind::LinkClicked,
         true,
         true,
         true,
         true,
         Verdict::Refuse},
        {"another address, by the page's script",
         {"http", "198.51.100.1", 80},
         Kind::LinkClicked,
         true,
         false,
         false,
         true,
         Verdict::Refuse},
        {"another address, redirected",
         {"http", "198.51.100.1", 80},
         Kind::Redirect,
         true,
         true,
         false,
         true,
         Verdict::Refuse},
        {"another address, a form",
         {"https", "198.51.100.1", 443},
         Kind::FormSubmitted,
         true,
         true,
         false,
         true,
         Verdict::Refuse},
        {"another address in a frame, clicked",
         {"http", "198.51.100.1", 80},
         Kind::LinkClicked,
         false,
         true,
         false,
         true,
         Verdict::Refuse},
        {"an unknown scheme, clicked",
         {"zelkor-service", "", -1},
         Kind::LinkClicked,
         true,
         true,
         false,
         true,
         Verdict::Refuse},
        {"a mail link, clicked",
         {"mailto", "", -1},
         Kind::LinkClicked,
         true,
         true,
         false,
         true,
         Verdict::Refuse},
        {"a local file, clicked",
         {"file", "", -1},
         Kind::LinkClicked,
         true,
         true,
         false,
         true,
         Verdict::Refuse},
        {"a data page in the main frame",
         {"data", "", -1},
         Kind::LinkClicked,
         true,
         true,
         false,
         true,
         Verdict::Refuse},
        {"a data frame inside the page",
         {"data", "", -1},
         Kind::Other,
         false,
         false,
         false,
         true,
         Verdict::Allow},
        {"an empty frame",
         {"about", "", -1},
         Kind::Other,
         false,
         false,
         false,
         true,
         Verdict::Allow},
        {"the device's address with no device page open", kDevice, Kind::LinkClicked, true, false,
         false, false, Verdict::Refuse},
    };
    for (const Case& c : cases) {
        NavigationContext context;
        // With deviceOpen false, context.device stays empty, and even kDevice's own address is
        // refused.
        if (c.deviceOpen) {
            context.device.push_back(kDevice);
        }
        context.runningAsRoot = c.root;
        const NavigationRequest request{c.target, c.kind, c.mainFrame, c.userGesture};
        EXPECT_EQ(DecideNavigation(request, context), c.expected) << c.what;
    }
}

// Both origins in the context, as after an AllowAndAdopt: https on port 443 is allowed, the same
// address on 8443 is refused.
TEST(NavigationPolicy, AnAdoptedHttpsOriginIsTheDevicesOwn) {
    NavigationContext context;
    context.device = {kDevice, Origin{"https", "169.254.1.2", 443}};
    EXPECT_EQ(
        DecideNavigation({{"https", "169.254.1.2", 443}, Kind::LinkClicked, true, false}, context),
        Verdict::Allow);
    EXPECT_EQ(
        DecideNavigation({{"https", "169.254.1.2", 8443}, Kind::LinkClicked, true, false}, context),
        Verdict::Refuse);
}

} // namespace
} // namespace webview
