#include "webview/device_session.h"

#include "webview/browser_host.h"
#include "webview/downloads.h"
#include "webview/fenced_page.h"

#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

namespace webview {

// Runs on the engine's network thread: it holds its host as a copy.
class HostFence : public QWebEngineUrlRequestInterceptor {
  public:
    explicit HostFence(QString host) : host_(std::move(host)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const std::string scheme = url.scheme().toStdString();
        if ((IsWebScheme(scheme) || scheme == "ws" || scheme == "wss") && url.host() != host_) {
            info.block(true);
        }
    }

  private:
    const QString host_;
};

DeviceSession::DeviceSession(BrowserHost& host, const Origin& device)
    : origins_{device}, fence_(std::make_unique<HostFence>(QString::fromStdString(device.host))),
      // No storage name: off the record, nothing of it is written to disk.
      profile_(std::make_unique<QWebEngineProfile>()) {
    profile_->setUrlRequestInterceptor(fence_.get());
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->setSpellCheckEnabled(false);
    FenceSettings(profile_->settings());
    QObject::connect(profile_.get(), &QWebEngineProfile::downloadRequested, &host,
                     [&host](QWebEngineDownloadRequest* download) {
                         // The session must outlive the dialog: it runs inside the profile's
                         // signal.
                         const BrowserHost::DialogScope dialog(host);
                         SaveDownload(download, &host,
                                      [&host](const QString& line) { emit host.Notice(line); });
                     });
    page_ = std::make_unique<FencedPage>(profile_.get(), host, nullptr);
}

DeviceSession::~DeviceSession() {
    page_.reset();
    profile_.reset();
}

} // namespace webview
