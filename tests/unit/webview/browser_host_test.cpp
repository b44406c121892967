// The device view against a small web server on 127.0.0.1 that plays the
// device's pages: what a page may make the view do, answered as the
// technician would answer the view's dialogs.
#include "webview/browser_host.h"
#include "webview/login_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <iostream>
#include <mutex>
#include <thread>

namespace webview {
namespace {

// Upper bound for every wait in these tests, 20 seconds, since page loads and dialogs pass through
// the web engine before the view reports them.
constexpr int kWaitMs = 20000;

// Polls the condition while pumping the Qt event loop, so page loads, signals and timers keep
// running on this thread; returns true as soon as the condition holds and false once more than ms
// milliseconds pass without it. Each round processes events for at most 50 ms, then sleeps 10 ms.
bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs) {
    QElapsedTimer since;
    since.start();
    while (!done()) {
        if (since.elapsed() > ms) {
            return false;
        }
        // The test and the view share this thread, so without processing events here no load would
        // finish and no Notice would arrive.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

// Answers the next modal dialog once it shows (the view's dialogs run their own loop).
QTimer* AnswerNextDialog(std::function<void(QWidget*)> answer) {
    // Heap-allocated and parentless: it frees itself with deleteLater once it has answered, or the
    // caller deletes the returned pointer to withdraw it while it is still unanswered.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
        // A modal dialog runs a nested event loop in which this timer keeps firing, so the first
        // tick that finds an active modal widget answers it. Stopping first keeps a second tick
        // from answering the same dialog again.
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            answer(dialog);
        }
    });
    // Fires every 50 ms, but only while some event loop runs: WaitUntil's or the dialog's own.
    poll->start(50);
    return poll;
}

// Builds a minimal page whose title is what the tests wait on; the script sits at the end of the
// body, so document.body exists when it runs.
std::string Page(const std::string& title, const std::string& script = {},
                 const std::string& body = {}) {
    return "<html><head><title>" + title + "</title></head><body>" + body + "<script>" + script +
           "</script></body></html>";
}

// 3000 fixed bytes, each (i * 7) & 0xFF, so a second call gives the same bytes to compare a
// download or upload against.
std::string BackupBytes() {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
        bytes.push_back(static_cast<char>((i * 7) & 0xFF));
    }
    return bytes;
}

// An HTTP server on a free loopback port, run on its own thread, that serves the device's pages.
// Handlers run on server threads, so challenges_ and uploaded_, which the test reads, are guarded
// by mutex_.
class DevicePages {
  public:
    DevicePages() {
        server_.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(Page("page"), "text/html");
        });
        // The script is chosen by the what parameter through Script; an unknown value gives a page
        // with an empty script.
        server_.Get("/do", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(Page("do", Script(req.get_param_value("what"))), "text/html");
        });
        // Serves the page only for the one Authorization header it accepts; any other request
        // counts a challenge and gets 401 with a Basic realm, which makes the view ask for a
        // login.
        server_.Get("/basic", [this](const httplib::Request& req, httplib::Response& res) {
            // admin:zelkor
            if (req.get_header_value("Authorization") == "Basic YWRtaW46emVsa29y") {
                res.set_content(Page("config"), "text/html");
                return;
            }
            std::lock_guard lock(mutex_);
            ++challenges_;
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"Device R1\"");
            res.set_content(Page("Login required"), "text/html");
        });
        // Sets a cookie for the whole site, so /cookie-check can report whether the view still
        // sends it.
        server_.Get("/cookie-set", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "session=one; Path=/");
            res.set_content(Page("set"), "text/html");
        });
        server_.Get("/cookie-check", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(Page(req.has_header("Cookie") ? "cookie:yes" : "cookie:no"),
                            "text/html");
        });
        // The attachment disposition makes the engine treat the response as a download suggested
        // as backup.cfg.
        server_.Get("/backup", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"backup.cfg\"");
            res.set_content(BackupBytes(), "application/octet-stream");
        });
        // The file input covers the top-left 300 by 100 pixels, so a click at (50, 30) in the view
        // lands on it; choosing a file submits the form at once.
        server_.Get("/upload-form", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(Page("form", "",
                                 "<form method=post enctype=multipart/form-data action=/upload>"
                                 "<input type=file name=firmware onchange='this.form.submit()' "
                                 "style='position:fixed;left:0;top:0;width:300px;height:100px'>"
                                 "</form>"),
                            "text/html");
        });
        // Keeps the content of the part named firmware for Uploaded; a post without that part
        // leaves the earlier value.
        server_.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (req.has_file("firmware")) {
                uploaded_ = req.get_file_value("firmware").content;
            }
            res.set_content(Page("uploaded"), "text/html");
        });
        // Binding before the thread starts means port_ is known, and Url works, as soon as the
        // constructor returns; listen_after_bind then runs until the destructor stops it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop makes listen_after_bind return on the server thread and join waits for it, so no
    // handler capturing this runs after the object is gone.
    ~DevicePages() {
        server_.stop();
        thread_.join();
    }

    QString Url(const std::string& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromStdString(path));
    }
    int Challenges() {
        std::lock_guard lock(mutex_);
        return challenges_;
    }
    std::string Uploaded() {
        std::lock_guard lock(mutex_);
        return uploaded_;
    }

  private:
    std::string Script(const std::string& what) const {
        const std::string away = "http://127.0.0.2:" + std::to_string(port_) + "/away";
        if (what == "script-away") {
            return "location.href = '" + away + "';";
        }
        if (what == "click-scheme") {
            return "var a = document.createElement('a'); a.href = 'zelkor-service://open';"
                   "document.body.appendChild(a); a.click();";
        }
        if (what == "click-file") {
            return "var a = document.createElement('a'); a.href = 'file:///etc/hostname';"
                   "document.body.appendChild(a); a.click();";
        }
        if (what == "open-own") {
            return "window.open('/page', '_blank');";
        }
        if (what == "open-away") {
            return "window.open('" + away + "', '_blank');";
        }
        // The page writes the answer it got into its title, which is what the test waits for.
        if (what == "notify") {
            return "Notification.requestPermission().then(p => document.title = 'notify:' + p);";
        }
        // On refusal the title carries the error's code; the test expects 1.
        if (what == "geolocation") {
            return "navigator.geolocation.getCurrentPosition(() => document.title = 'geo:granted',"
                   "e => document.title = 'geo:' + e.code);";
        }
        if (what == "confirm") {
            return "document.title = 'confirm:' + confirm('Reboot the device?');";
        }
        return {};
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int challenges_ = 0;
    std::string uploaded_;
};

// Each test gets a fresh, shown view and a fresh DevicePages; every Notice line from the view is
// kept in notices_ for Noticed and for the dump on failure.
class BrowserHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_ = std::make_unique<BrowserHost>();
        host_->resize(640, 480);
        host_->show();
        QObject::connect(host_.get(), &BrowserHost::Notice,
                         [this](const QString& line) { notices_ << line; });
    }
    // Prints the collected notices only when the test failed, then destroys the view while pages_
    // is still serving.
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "notices:\n" << notices_.join(QLatin1Char('\n')).toStdString() << '\n';
        }
        host_.reset();
    }

    // Navigates and waits until the page title equals title; false after kWaitMs.
    bool Open(const std::string& path, const QString& title) {
        host_->NavigateBrowser(pages_.Url(path));
        return WaitUntil([&] { return host_->page()->title() == title; });
    }
    // True once any collected notice contains part, waiting up to kWaitMs for one to arrive.
    bool Noticed(const QString& part) {
        return WaitUntil([&] {
            return std::any_of(notices_.begin(), notices_.end(),
                               [&](const QString& line) { return line.contains(part); });
        });
    }
    QString Title() const { return host_->page()->title(); }

    // Declared before host_, so the server is up before the view exists and is destroyed after it.
    DevicePages pages_;
    std::unique_ptr<BrowserHost> host_;
    QStringList notices_;
};

// Each refused navigation must leave a notice naming its target and keep the view on /do.
TEST_F(BrowserHostTest, APageGoesNowhereButTheDevice) {
    ASSERT_TRUE(Open("/do?what=script-away", "do"));
    EXPECT_TRUE(Noticed("Refused to open http://127.0.0.2:"));
    ASSERT_TRUE(Open("/do?what=click-file", "do"));
    EXPECT_TRUE(Noticed("Refused to open file:///etc/hostname"));
    ASSERT_TRUE(Open("/do?what=click-scheme", "do"));
    EXPECT_TRUE(Noticed("Refused to open zelkor-service://open"));
    ASSERT_TRUE(Open("/do?what=open-away", "do"));
    EXPECT_TRUE(Noticed("Refused to open a new window for http://127.0.0.2:"));
    // The refusals left the device's page where it was.
    EXPECT_EQ(host_->url().path(), QStringLiteral("/do"));
}

TEST_F(BrowserHostTest, TheDevicesOwnNewWindowOpensInTheView) {
    EXPECT_TRUE(Open("/do?what=open-own", "page"));
    // In the view itself: no window of its own.
    const QWidgetList windows = QApplication::topLevelWidgets();
    // After window.open the fixture's view must be the only visible top-level widget.
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                            [](const QWidget* window) { return window->isVisible(); }),
              1);
}

TEST_F(BrowserHostTest, EveryPermissionIsDenied) {
    // The titles are the pages' own reports of what they were answered.
    EXPECT_TRUE(Open("/do?what=notify", "notify:denied")) << Title().toStdString();
    EXPECT_TRUE(Open("/do?what=geolocation", "geo:1"))
        << Title().toStdString(); // PERMISSION_DENIED
}

// Escape cancels the confirm box, so confirm returns false; the second answer clicks Ok for true.
TEST_F(BrowserHostTest, ScriptDialogsAreShownAndAnswered) {
    AnswerNextDialog([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    ASSERT_TRUE(Open("/do?what=confirm", "confirm:false"));
    AnswerNextDialog([](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Ok)->click();
    });
    ASSERT_TRUE(Open("/do?what=confirm", "confirm:true"));
}

// The dialog is filled with the accepted credentials, and its realm label must show the server's
// realm. The challenge count taken after the first login must not grow on a second load.
TEST_F(BrowserHostTest, ALoginIsAskedForAndHeldOnlyByItsDevicesSession) {
    QString realm;
    AnswerNextDialog([&](QWidget* dialog) {
        ASSERT_NE(qobject_cast<LoginDialog*>(dialog), nullptr);
        realm = dialog->findChild<QLabel*>(QStringLiteral("realm"))->text();
        dialog->findChild<QLineEdit*>(QStringLiteral("user"))->setText(QStringLiteral("admin"));
        dialog->findChild<QLineEdit*>(QStringLiteral("password"))
            ->setText(QStringLiteral("zelkor"));
        static_cast<QDialog*>(dialog)->accept();
    });
    ASSERT_TRUE(Open("/basic", "config"));
    EXPECT_EQ(realm, QStringLiteral("Realm: Device R1"));
    // The same session keeps the login: no second question.
    const int challenges = pages_.Challenges();
    ASSERT_TRUE(Open("/basic", "config"));
    EXPECT_EQ(pages_.Challenges(), challenges);

    // Dropped with the device: the next one at the same address is asked anew,
    // and Cancel shows the device's own refusal.
    host_->DropDeviceSession();
    // With the session dropped the login is gone and the dialog shows again; rejecting it lets the
    // 401 page through, titled Login required.
    AnswerNextDialog([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    ASSERT_TRUE(Open("/basic", "Login required"));
    EXPECT_GT(pages_.Challenges(), challenges);
}

// Set, sent back, then no longer sent once the device session is dropped.
TEST_F(BrowserHostTest, CookiesDoNotOutliveTheDevicesSession) {
    ASSERT_TRUE(Open("/cookie-set", "set"));
    ASSERT_TRUE(Open("/cookie-check", "cookie:yes"));
    host_->DropDeviceSession();
    ASSERT_TRUE(Open("/cookie-check", "cookie:no"));
}

// The download is started through the page; the save dialog's first selected file is the suggested
// name, then its file name field is set to the chosen path and accepted.
TEST_F(BrowserHostTest, ADownloadIsSavedWhereTheTechnicianChose) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("saved.cfg"));
    ASSERT_TRUE(Open("/page", "page"));
    QString suggested;
    AnswerNextDialog([&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        suggested = files->selectedFiles().value(0);
        files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        static_cast<QDialog*>(files)->accept();
    });
    host_->page()->download(QUrl(pages_.Url("/backup")));
    ASSERT_TRUE(Noticed(QStringLiteral("Download saved: %1").arg(path)));
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("/backup.cfg"))) << suggested.toStdString();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), BackupBytes());

    // Nothing chosen, nothing written.
    const QStringList before = QDir(folder.path()).entryList(QDir::Files);
    // Rejecting the save dialog must leave the folder's files unchanged and send a notice naming
    // the suggested file.
    AnswerNextDialog([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    host_->page()->download(QUrl(pages_.Url("/backup")));
    ASSERT_TRUE(Noticed(QStringLiteral("Download not saved: backup.cfg")));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), before);
}

TEST_F(BrowserHostTest, AFileChosenInAFormIsUploaded) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("firmware.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(BackupBytes()));
    file.close();
    ASSERT_TRUE(Open("/upload-form", "form"));
    bool shown = false;
    AnswerNextDialog([&](QWidget* dialog) {
        shown = true;
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        static_cast<QDialog*>(files)->accept();
    });
    // The file chooser opens only on the user's own click. A loaded page may
    // not take clicks yet on a busy machine: clicked again until it opens.
    for (int click = 0; click < 10 && !shown; ++click) {
        // The focus proxy is the widget that takes input for the view's page, so the click goes
        // where the page receives it.
        QWidget* surface = host_->focusProxy();
        ASSERT_NE(surface, nullptr);
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(50, 30));
        WaitUntil([&] { return shown; }, 1000);
    }
    ASSERT_TRUE(WaitUntil([&] { return Title() == QStringLiteral("uploaded"); }))
        << Title().toStdString() << " dialog shown: " << shown;
    EXPECT_EQ(pages_.Uploaded(), BackupBytes());
}

TEST_F(BrowserHostTest, AnUntrustedCertificateIsPutToTheTechnicianOncePerRun) {
    QTemporaryDir folder;
    const std::string cert = folder.filePath(QStringLiteral("cert.pem")).toStdString();
    const std::string key = folder.filePath(QStringLiteral("key.pem")).toStdString();
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=device.test -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    tls.Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Page("secure"), "text/html");
    });
    const int port = tls.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { tls.listen_after_bind(); });
    const QString url = QStringLiteral("https://127.0.0.1:%1/page").arg(port);
    // The upper-case, colon-separated hex SHA-256 digest of the first certificate in the file, the
    // form the question must show.
    const QString fingerprint =
        QString::fromLatin1(QSslCertificate::fromPath(QString::fromStdString(cert))
                                .value(0)
                                .digest(QCryptographicHash::Sha256)
                                .toHex(':')
                                .toUpper());

    QString question;
    AnswerNextDialog([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        question = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    host_->NavigateBrowser(url);
    EXPECT_TRUE(WaitUntil([&] { return Title() == QStringLiteral("secure"); }));
    EXPECT_TRUE(question.contains(QStringLiteral("127.0.0.1:%1").arg(port)));
    EXPECT_TRUE(question.contains(QStringLiteral("Subject: device.test")));
    EXPECT_TRUE(question.contains(QStringLiteral("SHA-256: ") + fingerprint))
        << question.toStdString();

    // The answer holds for the run, across device sessions.
    bool askedAgain = false;
    // Stays armed while the session is dropped and the page reloaded; it deletes itself only after
    // answering, so it is deleted below if no dialog came.
    QTimer* watch = AnswerNextDialog([&](QWidget* dialog) {
        askedAgain = true;
        static_cast<QDialog*>(dialog)->reject();
    });
    host_->DropDeviceSession();
    host_->NavigateBrowser(url);
    // Waiting for this plain page ensures the https navigation before it has been handled before
    // the next one starts.
    EXPECT_TRUE(Open("/page", "page")); // a load after it, so the first has been answered
    host_->NavigateBrowser(url);
    EXPECT_TRUE(WaitUntil([&] { return Title() == QStringLiteral("secure"); }));
    EXPECT_FALSE(askedAgain);
    delete watch;

    // Another run that says no: the page is not shown, and the log says why.
    host_ = std::make_unique<BrowserHost>();
    QObject::connect(host_.get(), &BrowserHost::Notice,
                     [this](const QString& line) { notices_ << line; });
    AnswerNextDialog([](QWidget* dialog) {
        // No refuses the certificate for this run.
        qobject_cast<QMessageBox*>(dialog)->button(QMessageBox::No)->click();
    });
    host_->NavigateBrowser(url);
    EXPECT_TRUE(Noticed(QStringLiteral("Refused the certificate of 127.0.0.1:%1").arg(port)));
    EXPECT_NE(Title(), QStringLiteral("secure"));
    // stop before join, since listen_after_bind does not return until the server is stopped.
    tls.stop();
    serving.join();
}

} // namespace
} // namespace webview
