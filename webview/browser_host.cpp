/*
 * Keeps one view that shows either the status page, a FencedPage on the default profile holding
 * HTML written by the program, or the page of a DeviceSession made for each device origin. The
 * private handlers, reached by FencedPage as a friend, send each navigation through
 * DecideNavigation with the session's origins, a recent-input flag and a root check, and they
 * answer new windows, logins and certificates. DialogScope counts open dialogs so that a session
 * drop asked for during one waits for the last to close.
 */
#include "webview/browser_host.h"

#include "webview/device_session.h"
#include "webview/fenced_page.h"
#include "webview/login_dialog.h"

#include <QAuthenticator>
#include <QChildEvent>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QMessageBox>
#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <unistd.h>

namespace webview {
namespace {

// A click or key in the view this recently makes the navigation that follows the technician's.
constexpr qint64 kUserGestureMs = 2000;
// The longest address or certificate subject, in characters, that goes into a log line or dialog.
constexpr int kMaxUrlShown = 300;

Origin OriginOf(const QUrl& url) {
    Origin origin;
    origin.scheme = url.scheme().toLower().toStdString();
    origin.host = url.host().toLower().toStdString();
    const int defaultPort = origin.scheme == "http" ? 80 : origin.scheme == "https" ? 443 : -1;
    origin.port = url.port(defaultPort);
    return origin;
}

NavigationKind KindOf(QWebEnginePage::NavigationType type) {
    switch (type) {
    case QWebEnginePage::NavigationTypeTyped:
        return NavigationKind::ProgramLoad; // no page can make one: only load() does
    case QWebEnginePage::NavigationTypeLinkClicked:
        return NavigationKind::LinkClicked;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return NavigationKind::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
        return NavigationKind::BackForward;
    case QWebEnginePage::NavigationTypeReload:
        return NavigationKind::Reload;
    case QWebEnginePage::NavigationTypeRedirect:
        return NavigationKind::Redirect;
    default:
        return NavigationKind::Other;
    }
}

// An address for a log line or a dialog: without credentials, bounded.
QString Shown(const QUrl& url) {
    // RemoveUserInfo drops any user and password, then the text is cut to kMaxUrlShown characters.
    return url.toDisplayString(QUrl::RemoveUserInfo).left(kMaxUrlShown);
}

QString HostAndPort(const QUrl& url) {
    const Origin origin = OriginOf(url);
    return QStringLiteral("%1:%2").arg(url.host()).arg(origin.port);
}

} // namespace

BrowserHost::DialogScope::DialogScope(BrowserHost& host) : host_(host) {
    ++host_.openDialogs_;
}

BrowserHost::DialogScope::~DialogScope() {
    // Only the last dialog to close carries out a drop that DropDeviceSession put off, and it
    // clears the flag first.
    if (--host_.openDialogs_ == 0 && host_.dropPending_) {
        host_.dropPending_ = false;
        host_.DropDeviceSession();
    }
}

BrowserHost::BrowserHost(QWidget* parent) : QWebEngineView(parent) {
    statusPage_ = new FencedPage(QWebEngineProfile::defaultProfile(), *this, this);
    setPage(statusPage_);
    setContextMenuPolicy(Qt::NoContextMenu);
    setObjectName(QStringLiteral("CONFIG_WEBCONTROL"));
    setWindowTitle(QStringLiteral("Custom brouwser"));
}

BrowserHost::~BrowserHost() {
    // The view moves to the status page before the session goes, so it is not left showing the
    // session's page.
    ShowPage(statusPage_);
    session_.reset();
}

int BrowserHost::NavigateBrowser(const QString& url) {
    // A navigation ends any written document, so Refresh and Stop act on the loaded page again.
    showsWrittenDocument_ = false;
    writtenHtml_.clear();
    requestedUrl_ = url;
    const QUrl target(url);
    const Origin origin = OriginOf(target);
    // Another device, or the first page of one: a session of its own.
    if (IsWebScheme(origin.scheme) && (!session_ || session_->Origins().front() != origin)) {
        DropDeviceSession();
        session_ = std::make_unique<DeviceSession>(*this, origin);
    }
    // A non-web URL makes no session; it loads into the existing session's page when there is one,
    // else into the status page.
    QWebEnginePage* shown = session_ ? &session_->Page() : statusPage_;
    ShowPage(shown);
    shown->load(target);
    return 0;
}

int BrowserHost::WriteBrowserHtml(const QString& html) {
    showsWrittenDocument_ = true;
    writtenHtml_ = html;
    // The device's page stops (its scripts end); its session stays for its next page.
    if (session_ && page() == &session_->Page()) {
        session_->Page().load(QUrl(QStringLiteral("about:blank")));
    }
    ShowPage(statusPage_);
    statusPage_->setHtml(html, QUrl(QStringLiteral("about:blank")));
    return 0;
}

void BrowserHost::Refresh() {
    // A written document has no source to reload or stop, so both calls do nothing while one is
    // shown.
    if (!showsWrittenDocument_) {
        reload();
    }
}

void BrowserHost::Stop() {
    if (!showsWrittenDocument_) {
        stop();
    }
}

void BrowserHost::DropDeviceSession() {
    if (!session_) {
        return;
    }
    // A dialog is open inside an engine signal, so the session must outlive it; DialogScope's
    // destructor finishes the drop.
    if (openDialogs_ > 0) {
        dropPending_ = true;
        return;
    }
    // The view leaves the session's page before the reset, and the written HTML, when marked as
    // shown, is put back.
    if (page() == &session_->Page()) {
        ShowPage(statusPage_);
        if (showsWrittenDocument_) {
            statusPage_->setHtml(writtenHtml_, QUrl(QStringLiteral("about:blank")));
        }
    }
    session_.reset();
}

void BrowserHost::ShowPage(QWebEnginePage* shown) {
    if (page() != shown) {
        setPage(shown);
    }
}

void BrowserHost::NoteRefused(const QUrl& url) {
    emit Notice(QStringLiteral("Refused to open %1: not the device's page").arg(Shown(url)));
}

bool BrowserHost::RecentUserInput() const {
    // This is false until a first click or key starts the timer, then true for kUserGestureMs
    // afterwards.
    return lastInput_.isValid() && lastInput_.elapsed() < kUserGestureMs;
}

bool BrowserHost::event(QEvent* event) {
    // The engine draws into a child widget: the technician's clicks arrive there.
    if (event->type() == QEvent::ChildAdded) {
        // The view filters each child widget as it is added, so input reaching the engine's widget
        // passes through eventFilter.
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
            child->installEventFilter(this);
        }
    }
    return QWebEngineView::event(event);
}

bool BrowserHost::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyPress) {
        // Restarting the timer marks a gesture; the event is not consumed.
        lastInput_.start();
    }
    return QWebEngineView::eventFilter(watched, event);
}

bool BrowserHost::AcceptNavigation(const FencedPage& from, const QUrl& url,
                                   QWebEnginePage::NavigationType type, bool mainFrame) {
    NavigationRequest request{OriginOf(url), KindOf(type), mainFrame, RecentUserInput()};
    // A status page is written into its own page: its document is the program's.
    if (&from == statusPage_ && request.target.scheme == "data") {
        return true;
    }
    NavigationContext context;
    // Device origins are passed only for the session's own page; from the status page the context
    // names no device.
    if (session_ && &from == &session_->Page()) {
        context.device = session_->Origins();
    }
    context.runningAsRoot = ::geteuid() == 0;
    switch (DecideNavigation(request, context)) {
    case NavigationVerdict::Allow:
        return true;
    case NavigationVerdict::AllowAndAdopt:
        session_->Adopt(request.target);
        return true;
    case NavigationVerdict::OpenInDesktopBrowser:
        emit Notice(QStringLiteral("Opened in the desktop's browser: %1").arg(Shown(url)));
        QDesktopServices::openUrl(url);
        return false;
    case NavigationVerdict::Refuse:
        break;
    }
    // A link the user clicked in the main frame to a web address, refused while running as root,
    // gets a notice naming that rule; every other refusal gets the common line.
    if (request.kind == NavigationKind::LinkClicked && request.userGesture && mainFrame &&
        IsWebScheme(request.target.scheme) && context.runningAsRoot) {
        emit Notice(QStringLiteral("Refused to open %1: as root, no address is opened in the "
                                   "desktop's browser")
                        .arg(Shown(url)));
    } else {
        NoteRefused(url);
    }
    return false;
}

void BrowserHost::OpenNewWindow(QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    const Origin target = OriginOf(url);
    // Any of the session's origins counts, not only its first; with no session every window is
    // refused.
    const bool ownDevice =
        session_ && std::find(session_->Origins().begin(), session_->Origins().end(), target) !=
                        session_->Origins().end();
    if (!ownDevice) {
        emit Notice(QStringLiteral("Refused to open a new window for %1: not the device's page")
                        .arg(Shown(url)));
        return; // unanswered, the engine drops the window
    }
    // The device's own pages open in the one view there is.
    requestedUrl_ = url.toString();
    session_->Page().load(url);
}

void BrowserHost::AskLogin(const QUrl& url, QAuthenticator* authenticator) {
    // The scope spans exec(), so a disconnect during the dialog only marks the drop as pending.
    const DialogScope scope(*this);
    LoginDialog dialog(HostAndPort(url), authenticator->realm(), window());
    if (dialog.exec() == QDialog::Accepted) {
        authenticator->setUser(dialog.User());
        authenticator->setPassword(dialog.Password());
    } else {
        // A null authenticator cancels: the device's own refusal page shows.
        *authenticator = QAuthenticator();
    }
}

void BrowserHost::AskCertificate(const QWebEngineCertificateError& error) {
    const QList<QSslCertificate> chain = error.certificateChain();
    const QSslCertificate leaf = chain.isEmpty() ? QSslCertificate() : chain.first();
    const QString fingerprint =
        QString::fromLatin1(leaf.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    const QString where = HostAndPort(error.url());
    QWebEngineCertificateError answer = error;
    // A non-overridable error is refused without asking and is not remembered.
    if (!error.isOverridable()) {
        answer.rejectCertificate();
        emit Notice(
            QStringLiteral("Refused the certificate of %1: %2").arg(where, error.description()));
        return;
    }
    const QString key = where + QLatin1Char('|') + fingerprint;
    bool trusted = false;
    if (const auto known = certificateChoices_.find(key); known != certificateChoices_.end()) {
        trusted = known->second;
    } else {
        // Answering is deferred first so the engine waits while the box runs its own event loop.
        answer.defer();
        const DialogScope scope(*this);
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Certificate"),
                        QStringLiteral("The device at %1 presents a certificate that is not "
                                       "trusted: %2\n\nSubject: %3\nSHA-256: %4\n\nTrust this "
                                       "certificate until the program ends?")
                            .arg(where, error.description(),
                                 leaf.subjectDisplayName().left(kMaxUrlShown), fingerprint),
                        QMessageBox::Yes | QMessageBox::No, window());
        box.setObjectName(QStringLiteral("CertificateQuestion"));
        // Plain text keeps the device's description and subject from being read as markup.
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        trusted = box.exec() == QMessageBox::Yes;
        // Both answers are stored, so a refused certificate is not asked about again during this
        // run.
        certificateChoices_[key] = trusted;
    }
    if (trusted) {
        answer.acceptCertificate();
    } else {
        answer.rejectCertificate();
        emit Notice(QStringLiteral("Refused the certificate of %1").arg(where));
    }
}

} // namespace webview
