#include "webview/browser_host.h"

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace webview {
namespace {

// Script errors and console output stay silent; the page's scripts go on.
class QuietPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
};

} // namespace

BrowserHost::BrowserHost(QWidget* parent) : QWebEngineView(parent) {
    setPage(new QuietPage(this));
    setContextMenuPolicy(Qt::NoContextMenu);
    setObjectName(QStringLiteral("CONFIG_WEBCONTROL"));
    setWindowTitle(QStringLiteral("Custom brouwser"));
}

int BrowserHost::NavigateBrowser(const QString& url) {
    showsWrittenDocument_ = false;
    writtenHtml_.clear();
    requestedUrl_ = url;
    load(QUrl(url));
    return 0;
}

int BrowserHost::WriteBrowserHtml(const QString& html) {
    showsWrittenDocument_ = true;
    writtenHtml_ = html;
    setHtml(html, QUrl(QStringLiteral("about:blank")));
    return 0;
}

void BrowserHost::Refresh() {
    if (!showsWrittenDocument_)
        reload();
}

void BrowserHost::Stop() {
    if (!showsWrittenDocument_)
        stop();
}

} // namespace webview
