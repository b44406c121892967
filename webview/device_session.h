// One device's browsing session: an off-the-record profile (cookies, logins
// and cache in memory only) with a page on it, made when the device's page is
// first opened and dropped with everything in it when the device goes. No
// request of the session leaves for any host but the device's.
#pragma once

#include "webview/navigation_policy.h"

#include <QObject>
#include <memory>
#include <vector>

class QWebEngineProfile;
class QWebEngineDownloadRequest;
class QWidget;

namespace webview {

class BrowserHost;
class FencedPage;
class HostFence;

class DeviceSession {
  public:
    DeviceSession(BrowserHost& host, const Origin& device);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    FencedPage& Page() { return *page_; }
    const std::vector<Origin>& Origins() const { return origins_; }
    void Adopt(const Origin& origin) { origins_.push_back(origin); }

  private:
    std::vector<Origin> origins_;
    // Declared in this order so the page goes before its profile, and the
    // profile before the fence it calls on its network thread.
    std::unique_ptr<HostFence> fence_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<FencedPage> page_;
};

} // namespace webview
