/*
 * Locks down each device-view page and hands its questions to the BrowserHost. FenceSettings
 * switches off engine features on a settings object, and the constructor applies it to the page
 * itself. Full-screen, quota, protocol-handler and file-system requests are rejected, and
 * permissions denied. New windows, logins, certificate errors and navigation decisions go to the
 * host. Refusals the engine makes on its own are caught afterwards, from failed loads and from
 * console errors, and reported through NoteRefused.
 */
#include "webview/fenced_page.h"

#include "webview/browser_host.h"
#include "webview/navigation_policy.h"

#include <QAuthenticator>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>

namespace webview {

// Called on the profile's settings by DeviceSession and on each page's own settings by the
// constructor below.
void FenceSettings(QWebEngineSettings* settings) {
    // With this the engine refuses an unknown scheme without asking acceptNavigationRequest, which
    // is why the loading handler below watches load ends.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
}

FencedPage::FencedPage(QWebEngineProfile* profile, BrowserHost& host, QObject* parent)
    : QWebEnginePage(profile, parent), host_(host) {
    // The page's own settings are fenced as well as its profile's.
    FenceSettings(settings());
    // Every permission is denied outright: a page that waits for an answer gets one.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::quotaRequested, this,
            [](QWebEngineQuotaRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { host_.OpenNewWindow(request); });
    connect(this, &QWebEnginePage::authenticationRequired, this,
            [this](const QUrl& url, QAuthenticator* authenticator) {
                // Logins and certificate errors are decided by the host, not by the page.
                host_.AskLogin(url, authenticator);
            });
    connect(this, &QWebEnginePage::certificateError, this,
            [this](const QWebEngineCertificateError& error) { host_.AskCertificate(error); });
    // The host hears every load change; the lambda below is a second connection to the same
    // signal, kept for the refusal check.
    connect(this, &QWebEnginePage::loadingChanged, &host_, &BrowserHost::LoadingChanged);
    // The engine refuses an unknown scheme itself (the settings say so) and
    // tells only by a load that ends unfinished: the technician hears of it all the same.
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        const std::string scheme = info.url().scheme().toStdString();
        // Only a failed or stopped load counts; starts and successes of any scheme are ignored.
        const bool ended = info.status() == QWebEngineLoadingInfo::LoadFailedStatus ||
                           info.status() == QWebEngineLoadingInfo::LoadStoppedStatus;
        // data and about are passed over, so their ends are not told as refusals. Example: a
        // "tel:" link ends failed with scheme "tel" and is reported; a failed https load is not.
        if (ended && !IsWebScheme(scheme) && scheme != "data" && scheme != "about") {
            host_.NoteRefused(info.url());
        }
    });
}

bool FencedPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // The page keeps no rule of its own; it passes itself so the host knows which page asks.
    return host_.AcceptNavigation(*this, url, type, isMainFrame);
}

void FencedPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                          const QString& message, int, const QString&) {
    // Console output stays silent, except the engine's own refusal of a local
    // file, which never reaches the navigation check.
    static const QString kLocalResource = QStringLiteral("Not allowed to load local resource: ");
    if (level == ErrorMessageLevel && message.startsWith(kLocalResource)) {
        host_.NoteRefused(QUrl(message.mid(kLocalResource.size())));
    }
}

} // namespace webview
