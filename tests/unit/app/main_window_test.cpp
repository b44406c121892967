/*
 * Drives app::MainWindow through a fixture that points the settings at a temporary INI file,
 * builds the window from fake parts that keep all traffic inside the process, shows it and pumps
 * the Qt event loop. Worker threads post work to the window, and ProcessEvents or ProcessEventsFor
 * then lets the queued messages apply on the GUI thread. Only after that do the checks read action
 * states, page ids, browser HTML or URLs, and pane geometry. The last two tests pair a Watchdog
 * with CallingWorker threads to check that workers keep returning once the window's loop has ended
 * or the window is gone.
 */
#include "app/core/app_state.h"
#include "app/main_window.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/app/window_parts.h"
#include "webview/browser_host.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Five passes rather than one also give messages that were queued while an earlier message was
// handled a chance to run before the next check.
void ProcessEvents() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Each test gets a fresh temp folder, fresh parts and a fresh window.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The INI path is set before the window is built, so settings the window reads or writes
        // stay inside the test's temp folder.
        settings::SetIniPath((dir_ / "dhcpsrv.ini").string());
        window_ = std::make_unique<app::MainWindow>();
        window_->Create(parts_.Links());
        window_->show();
        ProcessEvents();
    }
    // The window goes first, while the parts it was linked to in SetUp are still alive.
    void TearDown() override { window_.reset(); }
    bool Enabled(int id) const { return window_->Action(id)->isEnabled(); }
    int CurrentPage() const { return window_->CurrentPage(); }
    core::CurrentDevice& Current() { return parts_.discovery.current; }

    // Declaration order matters: dir_ binds to temp_'s path, so temp_ must come first, and parts_
    // must outlive window_, which is destroyed before it.
    testsupport::TempDir temp_{"zelkor-window"};
    const fs::path& dir_ = temp_.Path();
    testsupport::WindowParts parts_;
    std::unique_ptr<app::MainWindow> window_;
};

// A new window is disconnected: Connect and Configuration are on, Disconnect and Refresh are off,
// and the NotConnected status page is both written to the browser and reported as page 201.
TEST_F(MainWindowTest, StartsNotConnectedShowingStatus201) {
    EXPECT_EQ(window_->windowTitle(), "Tolvik Zelkor");
    EXPECT_TRUE(Enabled(app::kCmdConnect));
    EXPECT_FALSE(Enabled(app::kCmdDisconnect));
    EXPECT_TRUE(Enabled(app::kCmdConfiguration));
    EXPECT_FALSE(Enabled(app::kCmdRefresh));
    EXPECT_EQ(CurrentPage(), 201);
    EXPECT_EQ(window_->Browser()->WrittenHtml(),
              app::StatusPageHtml(core::StatusPage::NotConnected));
}

// The status HTML must match the template byte for byte, and an id with no known page still
// renders, naming the id (212) in an error line.
TEST_F(MainWindowTest, StatusPagesUseTheTemplateExactly) {
    EXPECT_EQ(
        app::StatusPageHtml(core::StatusPage::NotConnected),
        "<body style=\"margin: 20px; background-color: #036; font-family: Arial, "
        "sans-serif;\"><H1 style='color: #C0C0C0'><CENTER>Not connected</CENTER></H1></body>");
    EXPECT_TRUE(app::StatusPageHtml(static_cast<core::StatusPage>(212))
                    .contains("<CENTER>Error - Unknown resource ID: 212</CENTER>"));
}

// Each row gives the expected enablement of Connect, Disconnect, Configuration and Refresh after
// SetMenuState.
TEST_F(MainWindowTest, MenuStatesFollowTheConnection) {
    using State = app::MainWindow::MenuState;
    struct Case {
        State state;
        bool connect, disconnect, configuration, refresh;
    };
    for (const Case& c : {Case{State::Connected, false, true, false, true},
                          Case{State::Disconnecting, false, false, false, false},
                          Case{State::NotConnected, true, false, true, false}}) {
        window_->SetMenuState(c.state);
        EXPECT_EQ(Enabled(app::kCmdConnect), c.connect);
        EXPECT_EQ(Enabled(app::kCmdDisconnect), c.disconnect);
        EXPECT_EQ(Enabled(app::kCmdConfiguration), c.configuration);
        EXPECT_EQ(Enabled(app::kCmdRefresh), c.refresh);
    }
    // Connected turns Refresh on first, so the check after Connecting shows that Connecting left
    // Refresh untouched.
    window_->SetMenuState(State::Connected);
    window_->SetMenuState(State::Connecting);
    EXPECT_TRUE(Enabled(app::kCmdRefresh)); // connecting leaves Refresh as it was
}

TEST_F(MainWindowTest, ARunningPreparationEnablesDisconnectAndRefreshUntilDisconnect) {
    using State = app::MainWindow::MenuState;
    window_->SetMenuState(State::Connecting);
    // The thread is joined before events are pumped, so the post is only queued; the menu changes
    // once ProcessEvents runs it on the GUI thread.
    std::thread([this] { window_->PostEnableConnectedCommands(); }).join();
    ProcessEvents();
    EXPECT_TRUE(Enabled(app::kCmdDisconnect));
    EXPECT_TRUE(Enabled(app::kCmdRefresh));
    EXPECT_FALSE(Enabled(app::kCmdConnect));
    EXPECT_FALSE(Enabled(app::kCmdConfiguration));

    // Disconnect chosen: a poll that was under way must not bring them back.
    window_->OnCommand(app::kCmdDisconnect);
    // This post arrives after Disconnect was chosen, so the window must ignore it.
    std::thread([this] { window_->PostEnableConnectedCommands(); }).join();
    ProcessEvents();
    EXPECT_FALSE(Enabled(app::kCmdDisconnect));
    EXPECT_FALSE(Enabled(app::kCmdRefresh));

    // The next run enables them again.
    window_->ResetConnectionMenu();
    window_->SetMenuState(State::Connecting);
    window_->PostEnableConnectedCommands();
    ProcessEvents();
    EXPECT_TRUE(Enabled(app::kCmdDisconnect));
    ASSERT_TRUE(window_->ShownStatus().has_value());
    // The status being shown and the page id agree through core::ResourceId.
    EXPECT_EQ(core::ResourceId(*window_->ShownStatus()), CurrentPage());
}

// Notes the page shown whenever a status message reaches the window, before it
// applies: each note is what the message before it left.
class PageAtEachStatusMessage : public QObject {
  public:
    explicit PageAtEachStatusMessage(app::MainWindow& window) : window_(window) {
        window.installEventFilter(this);
    }
    // The event type is matched against QEvent::User plus UM_SHOW_STATUS, and the page is read
    // before the window handles the event; returning false lets the event go on to the window.
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (static_cast<int>(event->type()) ==
            QEvent::User + static_cast<int>(app::PrivateMessage::UM_SHOW_STATUS))
            pages.push_back(window_.CurrentPage());
        return false;
    }
    std::vector<int> pages;

  private:
    app::MainWindow& window_;
};

// Six statuses are posted from one worker. If they are applied in order, the first finds the page
// that was there before, each later one finds the page of the one posted just before it, and 207
// is left at the end.
TEST_F(MainWindowTest, PrivateMessagesApplyInPostingOrder) {
    PageAtEachStatusMessage seen(*window_);
    const int before = CurrentPage();
    std::thread worker([this] {
        for (int id : {203, 204, 205, 208, 209, 207})
            window_->PostShowStatus(static_cast<core::StatusPage>(id));
    });
    worker.join();
    ProcessEvents();
    EXPECT_EQ(seen.pages, (std::vector<int>{before, 203, 204, 205, 208, 209}));
    EXPECT_EQ(CurrentPage(), 207);
}

// NetworkReady shows page 205. Selecting an empty address while nothing is current must leave that
// page, post no status 209, and keep the current port at 80.
TEST_F(MainWindowTest, SelectingNothingWhenNothingIsCurrentDoesNothing) {
    window_->ShowStatusPage(core::StatusPage::NetworkReady);
    window_->SelectDevice("", 81);
    ProcessEvents();
    EXPECT_EQ(CurrentPage(), 205); // no status 209
    EXPECT_EQ(Current().Get().port, 80);
}

// The port is appended for any value other than 80, so 81 gives ":81" and 0 gives ":0". The Logout
// page never carries a port, even when it is 81.
TEST(DevicePage, UrlCarriesThePortOnlyWhenNot80) {
    EXPECT_EQ(app::DevicePageUrl(core::DevicePage::Device, "169.254.1.2", 80),
              "http://169.254.1.2/zelkor");
    EXPECT_EQ(app::DevicePageUrl(core::DevicePage::Device, "169.254.1.2", 81),
              "http://169.254.1.2:81/zelkor");
    EXPECT_EQ(app::DevicePageUrl(core::DevicePage::Device, "169.254.1.2", 0),
              "http://169.254.1.2:0/zelkor");
    EXPECT_EQ(app::DevicePageUrl(core::DevicePage::Logout, "169.254.1.2", 81),
              "http://169.254.1.2/logout.cmd");
}

// Port 9 is not 80, so the device URL carries ":9". The Logout page drops the port and leaves the
// window on kPageNothing.
TEST_F(MainWindowTest, DevicePageOpensTheCurrentDevice) {
    // Loopback only: the browser really navigates.
    Current().Set({"127.0.0.1", 9});
    window_->OpenDevicePage(core::DevicePage::Device);
    EXPECT_EQ(window_->Browser()->RequestedUrl(), "http://127.0.0.1:9/zelkor");
    EXPECT_EQ(CurrentPage(), app::kPageDevice);
    window_->OpenDevicePage(core::DevicePage::Logout);
    EXPECT_EQ(window_->Browser()->RequestedUrl(), "http://127.0.0.1/logout.cmd");
    EXPECT_EQ(CurrentPage(), app::kPageNothing);
}

// Refresh on kPageNothing stays there; Refresh on a status page shows the same page again, 208 for
// LocalNetwork.
TEST_F(MainWindowTest, RefreshReplaysTheCurrentPage) {
    Current().Set({"127.0.0.1", 80}); // loopback only: the browser really navigates
    window_->OpenDevicePage(core::DevicePage::Logout); // the logout page: nothing to refresh
    ASSERT_EQ(CurrentPage(), app::kPageNothing);
    window_->OnCommand(app::kCmdRefresh);
    ProcessEvents();
    EXPECT_EQ(CurrentPage(), app::kPageNothing);

    window_->ShowStatusPage(core::StatusPage::LocalNetwork);
    window_->OnCommand(app::kCmdRefresh);
    ProcessEvents();
    EXPECT_EQ(CurrentPage(), 208);
}

TEST_F(MainWindowTest, PaneTakes220PixelsBesideTheBrowser) {
    ASSERT_NE(window_->DevicePaneWidget(), nullptr);
    // The pane is shown from a worker, and that worker is joined only after the pane is up,
    // because the show needs the GUI thread to be running events.
    std::thread worker([this] { window_->ShowDevicePane(); });
    // Both the window's own flag and Qt's visibility must be true before the geometry is read; the
    // loop runs events 10 ms at a time until they are.
    while (!window_->DevicePaneVisible() || !window_->DevicePaneWidget()->isVisible())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    const QSize frameBefore = window_->size();
    const QRect pane = window_->DevicePaneWidget()->geometry();
    const QRect browser = window_->Browser()->geometry();
    EXPECT_EQ(pane.width(), 220);
    // The browser starts just right of the 220-pixel pane and ends at the central widget's last
    // column.
    EXPECT_EQ(browser.left(), 220);
    EXPECT_EQ(browser.right(), window_->centralWidget()->width() - 1);
    EXPECT_EQ(pane.height(), browser.height());

    window_->HideDevicePane();
    EXPECT_FALSE(window_->DevicePaneWidget()->isVisible());
    // Once the pane is hidden, the browser takes the whole central rect again and the frame keeps
    // the size it had with the pane shown.
    EXPECT_EQ(window_->Browser()->geometry(), window_->centralWidget()->rect());
    EXPECT_EQ(window_->size(), frameBefore); // no pixel of growth per show and hide
}

// The recorder callback only runs for a request naming the current device's address, and it
// receives the seconds, the part name and the URL unchanged.
TEST_F(MainWindowTest, VoiceRequestsOnlyFromTheCurrentDevice) {
    int opened = 0;
    window_->SetVoiceRecorder(
        [&](std::uint16_t seconds, const std::string& part, const std::string& url) {
            ++opened;
            EXPECT_EQ(seconds, 3);
            EXPECT_EQ(part, "file");
            EXPECT_EQ(url, "http://169.254.1.2/upload");
        });
    Current().Set({"169.254.1.2", 80});
    // The other address (.3) is not the current device, so the call returns without the GUI thread
    // and the thread can be joined without pumping events.
    std::thread other([this] {
        window_->RequestVoiceMessage("http://169.254.1.2/upload", "file", 3, "169.254.1.3");
    });
    other.join();
    EXPECT_EQ(opened, 0);
    std::atomic<bool> done{false};
    // For the current device the call returns only after the GUI thread has done the hand-over, so
    // events are pumped until done is set, and only then is the thread joined.
    std::thread current([&] {
        window_->RequestVoiceMessage("http://169.254.1.2/upload", "file", 3, "169.254.1.2");
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    current.join();
    EXPECT_EQ(opened, 1);
}

// Ends the test binary when a test hangs: a hang shows as a failure, not as a
// run that never ends.
class Watchdog {
  public:
    // The thread waits on the condition up to the limit, with a predicate so spurious wakeups do
    // not count. If it was not disarmed by then, it prints a message and aborts the whole binary.
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, limit, [this] { return disarmed_; })) {
                  std::fprintf(stderr, "watchdog: the test hung\n");
                  std::abort();
              }
          }) {}
    // Setting disarmed_ under the lock before notifying means the waiting thread cannot miss the
    // change, so join returns at once.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

  private:
    // The thread is declared last, so the mutex, the condition and the flag its lambda uses are
    // built before it starts.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool disarmed_ = false;
    std::thread thread_;
};

// A worker that keeps calling into the window until told to stop, as the
// receive and preparation threads do; counts the calls that came back.
class CallingWorker {
  public:
    // The loop calls until stop_ is set, counts each return and sets finished_ on the way out, so
    // Stop can tell a stuck call from a finished loop.
    explicit CallingWorker(std::function<void()> call)
        : thread_([this, call = std::move(call)] {
              while (!stop_) {
                  call();
                  ++returned_;
              }
              finished_ = true;
          }) {}
    // After a test's own successful Stop, the thread is no longer joinable and this second Stop
    // returns at once.
    ~CallingWorker() { Stop(); }
    int Returned() const { return returned_; }
    // Waits, without an event loop, until the worker has come back; false when
    // it is stuck (the watchdog then ends the run).
    bool Stop() {
        stop_ = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polling every 5 ms for up to 5 s, instead of joining, keeps a stuck call from blocking
        // the test thread. A hang is then reported by the return value, and the watchdog ends the
        // run.
        while (!finished_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!finished_)
            return false;
        if (thread_.joinable())
            thread_.join();
        return true;
    }
    // Lets calls come back for a while without an event loop.
    bool KeepsReturning() const {
        const int before = returned_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // True once 20 more calls have come back, checked every 2 ms for at most 3 s; the GUI
        // thread processes no events meanwhile.
        while (returned_ < before + 20 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return returned_ >= before + 20;
    }

  private:
    // These are atomics because the worker thread writes them while the test thread reads them;
    // thread_ comes last so that all of them exist before it runs.
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> returned_{0};
    std::thread thread_;
};

// Runs events for the whole span, at most 5 ms per pass, so workers that wait on the GUI thread
// are served meanwhile.
void ProcessEventsFor(std::chrono::milliseconds span) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < span.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST_F(MainWindowTest, WorkersNeverWaitForAWindowWhoseLoopHasEnded) {
    // The watchdog turns a hang anywhere in this test into an abort after 60 s.
    const Watchdog watchdog(std::chrono::seconds(60));
    Current().Set({"127.0.0.1", 80}); // loopback only: the browser really navigates
    std::atomic<int> recorders{0};
    window_->SetVoiceRecorder(
        [&](std::uint16_t, const std::string&, const std::string&) { ++recorders; });
    // The worker captures plain references, never the fixture's unique_ptr.
    app::MainWindow* window = window_.get();
    core::CurrentDevice& current = Current();
    CallingWorker worker([window, &current] {
        current.Set({"127.0.0.1", 80}); // showing the pane clears it
        window->RequestVoiceMessage("http://127.0.0.1/up", "file", 1, "127.0.0.1");
        window->OpenDevicePage(core::DevicePage::Device);
        window->ShowDevicePane();
        window->HideDevicePane();
    });
    // While the loop runs, the hand-overs are done on the GUI thread.
    ProcessEventsFor(std::chrono::milliseconds(300));
    // At least one recorder call proves that hand-overs were done while the loop ran.
    EXPECT_GT(recorders, 0);

    // The window closes and no event is handled any more.
    window_->close();
    // No events are pumped from here on, so calls must return without the GUI thread.
    EXPECT_TRUE(worker.KeepsReturning());
    const int recorded = recorders;
    ASSERT_TRUE(worker.Stop());
    // The count taken after close must not grow when the worker stops or when events run later, so
    // the requests made after close were dropped, not queued.
    EXPECT_EQ(recorders, recorded); // dropped work is never run later
    ProcessEvents();
    EXPECT_EQ(recorders, recorded);

    // The end of the loop as main() sees it: a window that never closed.
    auto other = std::make_unique<app::MainWindow>();
    // This second window is never shown or closed; CloseGuiGate alone marks the end of its loop,
    // and after that the late worker's calls must keep coming back.
    other->Create(parts_.Links());
    app::MainWindow* second = other.get();
    CallingWorker late([second] { second->OpenDevicePage(core::DevicePage::Device); });
    ProcessEventsFor(std::chrono::milliseconds(100));
    second->CloseGuiGate();
    EXPECT_TRUE(late.KeepsReturning());
    ASSERT_TRUE(late.Stop());
}

TEST_F(MainWindowTest, WorkersNeverReachTheWindowOnceItIsGone) {
    // Same shape as the test before, but the window is destroyed outright while the workers go
    // through parts_.relay.
    const Watchdog watchdog(std::chrono::seconds(60));
    Current().Set({"127.0.0.1", 80});
    std::atomic<int> recorders{0};
    window_->SetVoiceRecorder(
        [&](std::uint16_t, const std::string&, const std::string&) { ++recorders; });
    // The workers hold the relay, never the window itself.
    core::Shell& shell = parts_.relay;
    core::CurrentDevice& current = Current();
    CallingWorker worker([&shell, &current] {
        current.Set({"127.0.0.1", 80}); // showing the pane clears it
        shell.RequestVoiceMessage("http://127.0.0.1/up", "file", 1, "127.0.0.1");
        shell.PostOpenDevicePage(core::DevicePage::Device);
        shell.ShowDevicePane();
        shell.HideDevicePane();
    });
    ProcessEventsFor(std::chrono::milliseconds(300));
    EXPECT_GT(recorders, 0);

    // Gone while calls are in flight, with a blocked hand-over among them.
    window_.reset();
    // The window is gone, yet calls made through the relay must keep returning.
    EXPECT_TRUE(worker.KeepsReturning());
    ASSERT_TRUE(worker.Stop());
    ProcessEvents();
}

} // namespace
