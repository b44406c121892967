// The embedded browser: status pages written as HTML and the device's own
// pages by URL. No context menu and no script-error dialogs; page scripts run on.
#pragma once

#include <QString>
#include <QWebEngineView>

namespace webview {

class BrowserHost : public QWebEngineView {
    Q_OBJECT
  public:
    explicit BrowserHost(QWidget* parent = nullptr);

    // 0 on success (the navigation itself is not awaited).
    int NavigateBrowser(const QString& url);
    // Replaces the document by the given HTML; 0 on success.
    int WriteBrowserHtml(const QString& html);
    // Reload and stop, as the window asks after writing a status page. A
    // written document is its own source: reloading it keeps it, and a stop
    // never cuts it off half-loaded.
    void Refresh();
    void Stop();

    bool ShowsWrittenDocument() const { return showsWrittenDocument_; }
    const QString& WrittenHtml() const { return writtenHtml_; }
    // The last URL asked for (the view's own url() follows only once loading starts).
    const QString& RequestedUrl() const { return requestedUrl_; }

  private:
    bool showsWrittenDocument_ = false;
    QString writtenHtml_;
    QString requestedUrl_;
};

} // namespace webview
