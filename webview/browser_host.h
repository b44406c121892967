// The embedded browser: status pages written as HTML and the device's own
// pages by URL. The device's pages behave as in a browser (logins, downloads,
// file choosers, script dialogs, links that open a window of their own) but
// stay fenced: the view goes only to the device it was opened for, every
// permission a page asks for is denied, and each device gets an off-the-record
// session of its own, dropped when the technician disconnects. No context
// menu and no script-error dialogs; page scripts run on.
#pragma once

#include "webview/navigation_policy.h"

#include <QElapsedTimer>
#include <QString>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <map>
#include <memory>

class QAuthenticator;
class QWebEngineCertificateError;
class QWebEngineNewWindowRequest;

namespace webview {

class DeviceSession;
class FencedPage;

class BrowserHost : public QWebEngineView {
    Q_OBJECT
  public:
    explicit BrowserHost(QWidget* parent = nullptr);
    ~BrowserHost() override;

    // 0 on success (the navigation itself is not awaited). A device URL opens
    // in that device's session, made here when it is the first of its address.
    int NavigateBrowser(const QString& url);
    // Replaces the document by the given HTML; 0 on success.
    int WriteBrowserHtml(const QString& html);
    // Reload and stop, as the window asks after writing a status page. A
    // written document is its own source: reloading it keeps it, and a stop
    // never cuts it off half-loaded.
    void Refresh();
    void Stop();
    // Forgets the device: its logins, cookies and cache go with its session.
    void DropDeviceSession();
    bool HasDeviceSession() const { return session_ != nullptr; }

    // While a dialog of the view is open (it runs inside an engine signal),
    // the device's session is not dropped under it; a drop asked for meanwhile
    // happens when the last dialog closes.
    class DialogScope {
      public:
        explicit DialogScope(BrowserHost& host);
        ~DialogScope();
        DialogScope(const DialogScope&) = delete;
        DialogScope& operator=(const DialogScope&) = delete;

      private:
        BrowserHost& host_;
    };

    bool ShowsWrittenDocument() const { return showsWrittenDocument_; }
    const QString& WrittenHtml() const { return writtenHtml_; }
    // The last URL asked for (the view's own url() follows only once loading starts).
    const QString& RequestedUrl() const { return requestedUrl_; }

  signals:
    // A line for the technician (the log window): refusals, downloads.
    void Notice(const QString& line);
    // The loading of whichever page the view shows.
    void LoadingChanged(const QWebEngineLoadingInfo& loading);

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class FencedPage;
    bool AcceptNavigation(const FencedPage& page, const QUrl& url,
                          QWebEnginePage::NavigationType type, bool mainFrame);
    void OpenNewWindow(QWebEngineNewWindowRequest& request);
    void AskLogin(const QUrl& url, QAuthenticator* authenticator);
    void AskCertificate(const QWebEngineCertificateError& error);
    void ShowPage(QWebEnginePage* page);
    // The one line every refused address gets in the log.
    void NoteRefused(const QUrl& url);
    bool RecentUserInput() const;

    FencedPage* statusPage_ = nullptr; // a child of the view, on the default profile
    std::unique_ptr<DeviceSession> session_;
    bool showsWrittenDocument_ = false;
    int openDialogs_ = 0;
    bool dropPending_ = false;
    QString writtenHtml_;
    QString requestedUrl_;
    QElapsedTimer lastInput_;
    // Certificates the technician answered for, by address and fingerprint: for this run only.
    std::map<QString, bool> certificateChoices_;
};

} // namespace webview
