// A page of the device view: its navigations, windows, logins, certificate
// errors and permission requests are put to the view that shows it.
#pragma once

#include <QWebEnginePage>

namespace webview {

class BrowserHost;

class FencedPage : public QWebEnginePage {
    Q_OBJECT
  public:
    // parent: null for a page its owner deletes itself.
    FencedPage(QWebEngineProfile* profile, BrowserHost& host, QObject* parent);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

  private:
    BrowserHost& host_;
};

// The settings every page of the view gets: no unknown schemes, no clipboard,
// no plug-ins, no local files reaching the network.
void FenceSettings(QWebEngineSettings* settings);

} // namespace webview
