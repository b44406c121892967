#include "app/core/app_state.h"
#include "app/main_window.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"
#include "webview/browser_host.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

void ProcessEvents() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings::SetIniPath((dir_ / "dhcpsrv.ini").string());
        app::SetCurrentDeviceAddress("");
        app::DevicePaneVisible = false;
        window_ = std::make_unique<app::MainWindow>();
        window_->Create();
        window_->show();
        ProcessEvents();
    }
    void TearDown() override { window_.reset(); }
    bool Enabled(int id) const { return window_->Action(id)->isEnabled(); }
    testsupport::TempDir temp_{"zelkor-window"};
    const fs::path& dir_ = temp_.Path();
    std::unique_ptr<app::MainWindow> window_;
};

TEST_F(MainWindowTest, StartsNotConnectedShowingStatus201) {
    EXPECT_EQ(window_->windowTitle(), "Tolvik Zelkor");
    EXPECT_TRUE(Enabled(app::kCmdConnect));
    EXPECT_FALSE(Enabled(app::kCmdDisconnect));
    EXPECT_TRUE(Enabled(app::kCmdConfiguration));
    EXPECT_FALSE(Enabled(app::kCmdRefresh));
    EXPECT_EQ(app::CurrentPage, 201);
    EXPECT_EQ(window_->Browser()->WrittenHtml(), app::StatusPageHtml(201));
}

TEST_F(MainWindowTest, StatusPagesUseTheTemplateExactly) {
    EXPECT_EQ(
        app::StatusPageHtml(201),
        "<body style=\"margin: 20px; background-color: #036; font-family: Arial, "
        "sans-serif;\"><H1 style='color: #C0C0C0'><CENTER>Not connected</CENTER></H1></body>");
    EXPECT_TRUE(
        app::StatusPageHtml(212).contains("<CENTER>Error - Unknown resource ID: 212</CENTER>"));
}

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
    window_->SetMenuState(State::Connected);
    window_->SetMenuState(State::Connecting);
    EXPECT_TRUE(Enabled(app::kCmdRefresh)); // connecting leaves Refresh as it was
}

TEST_F(MainWindowTest, PrivateMessagesApplyInPostingOrder) {
    std::thread worker([this] {
        for (int id : {203, 204, 205, 208, 209, 207})
            window_->PostShowStatus(id);
    });
    worker.join();
    ProcessEvents();
    EXPECT_EQ(app::CurrentPage, 207);
}

TEST_F(MainWindowTest, SelectingNothingWhenNothingIsCurrentDoesNothing) {
    window_->ShowStatusPage(205);
    window_->SelectDevice("", 81);
    ProcessEvents();
    EXPECT_EQ(app::CurrentPage, 205); // no status 209
    EXPECT_EQ(app::CurrentDevicePort, 80);
}

TEST(DevicePage, UrlCarriesThePortOnlyWhenNot80) {
    EXPECT_EQ(app::DevicePageUrl(1, "169.254.1.2", 80), "http://169.254.1.2/zelkor");
    EXPECT_EQ(app::DevicePageUrl(1, "169.254.1.2", 81), "http://169.254.1.2:81/zelkor");
    EXPECT_EQ(app::DevicePageUrl(1, "169.254.1.2", 0), "http://169.254.1.2:0/zelkor");
    EXPECT_EQ(app::DevicePageUrl(2, "169.254.1.2", 81), "http://169.254.1.2/logout.cmd");
}

TEST_F(MainWindowTest, DevicePageOpensTheCurrentDevice) {
    // Loopback only: the browser really navigates.
    app::SetCurrentDeviceAddress("127.0.0.1");
    app::CurrentDevicePort = 9;
    window_->OpenDevicePage(1);
    EXPECT_EQ(window_->Browser()->RequestedUrl(), "http://127.0.0.1:9/zelkor");
    EXPECT_EQ(app::CurrentPage, app::kPageDevice);
    window_->OpenDevicePage(2);
    EXPECT_EQ(window_->Browser()->RequestedUrl(), "http://127.0.0.1/logout.cmd");
    EXPECT_EQ(app::CurrentPage, app::kPageNothing);
    app::CurrentDevicePort = 80;
}

TEST_F(MainWindowTest, RefreshReplaysTheCurrentPage) {
    app::CurrentPage = app::kPageNothing;
    window_->OnCommand(app::kCmdRefresh);
    ProcessEvents();
    EXPECT_EQ(app::CurrentPage, app::kPageNothing);

    window_->ShowStatusPage(208);
    window_->OnCommand(app::kCmdRefresh);
    ProcessEvents();
    EXPECT_EQ(app::CurrentPage, 208);
}

TEST_F(MainWindowTest, PaneTakes220PixelsBesideTheBrowser) {
    ASSERT_NE(window_->DevicePaneWidget(), nullptr);
    std::thread worker([this] { window_->ShowDevicePane(); });
    while (!app::DevicePaneVisible || !window_->DevicePaneWidget()->isVisible())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    const QSize frameBefore = window_->size();
    const QRect pane = window_->DevicePaneWidget()->geometry();
    const QRect browser = window_->Browser()->geometry();
    EXPECT_EQ(pane.width(), 220);
    EXPECT_EQ(browser.left(), 220);
    EXPECT_EQ(browser.right(), window_->centralWidget()->width() - 1);
    EXPECT_EQ(pane.height(), browser.height());

    window_->HideDevicePane();
    EXPECT_FALSE(window_->DevicePaneWidget()->isVisible());
    EXPECT_EQ(window_->Browser()->geometry(), window_->centralWidget()->rect());
    EXPECT_EQ(window_->size(), frameBefore); // no pixel of growth per show and hide
}

TEST_F(MainWindowTest, VoiceRequestsOnlyFromTheCurrentDevice) {
    int opened = 0;
    window_->SetVoiceRecorder(
        [&](std::uint16_t seconds, const std::string& part, const std::string& url) {
            ++opened;
            EXPECT_EQ(seconds, 3);
            EXPECT_EQ(part, "file");
            EXPECT_EQ(url, "http://169.254.1.2/upload");
        });
    app::SetCurrentDeviceAddress("169.254.1.2");
    std::thread other([this] {
        window_->RequestVoiceMessage("http://169.254.1.2/upload", "file", 3, "169.254.1.3");
    });
    other.join();
    EXPECT_EQ(opened, 0);
    std::atomic<bool> done{false};
    std::thread current([&] {
        window_->RequestVoiceMessage("http://169.254.1.2/upload", "file", 3, "169.254.1.2");
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    current.join();
    EXPECT_EQ(opened, 1);
}

} // namespace
