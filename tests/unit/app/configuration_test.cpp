/*
 * Drives the configuration dialog and the main window's commands through ConfigWindowTest's
 * window, which has its own settings file and language folders. Covered are switching languages,
 * falling back to English, keeping the language in use, Cancel, the connection-state gate on
 * opening the dialog, and Refresh. Most tests open the dialog with OpenDialog, press OK with
 * OnCommand(1), then read the window and the ini file. Tests that open it through the window's
 * Configuration command answer it with ModalAnswer, because that command blocks until the dialog
 * closes.
 */
#include "discovery/wdlp.h"
#include "tests/unit/app/config_window.h"
#include "webview/browser_host.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

using configtest::ConfigWindowTest;
using configtest::ProcessEvents;
namespace fs = std::filesystem;

// The Dutch library goes in folder 1043, and a device in the collector gives the old pane rows to
// lose.
TEST_F(ConfigWindowTest, SwitchingToDutchShowsItAtOnceEverywhere) {
    InstallDutch("1043");
    parts_.discovery.collector.AddOrReplaceDevice("169.254.1.2", "Hall", "1", "T", "00-01", 80);
    // A stale title shows that the switch really rewrites it.
    window_->setWindowTitle("stale");
    // A QPointer becomes null when its widget is deleted, so oldPane.isNull() later proves that
    // the pane was replaced.
    const QPointer<QWidget> oldPane = window_->DevicePaneWidget();
    ASSERT_FALSE(oldPane.isNull());

    const auto dialog = OpenDialog();
    ASSERT_TRUE(configtest::Choose(dialog->LanguageCombo(), 1043));
    dialog->OnCommand(1);
    EXPECT_EQ(dialog->result(), -1); // no adapter chosen

    // After OK the menu is rebuilt in Dutch with the not-connected enabling: Connect and
    // Configuration are on, Disconnect and Refresh are off.
    EXPECT_EQ(app::CurrentLanguage.load(), 1043);
    EXPECT_EQ(window_->windowTitle(), "Tolvik Zelkor"); // string 103 of the library
    EXPECT_EQ(window_->Action(app::kCmdConnect)->text(), "Verbinden");
    EXPECT_EQ(window_->Action(app::kCmdConfiguration)->text(), "Configuratie");
    EXPECT_TRUE(window_->Action(app::kCmdConnect)->isEnabled());
    EXPECT_FALSE(window_->Action(app::kCmdDisconnect)->isEnabled());
    EXPECT_TRUE(window_->Action(app::kCmdConfiguration)->isEnabled());
    EXPECT_FALSE(window_->Action(app::kCmdRefresh)->isEnabled());

    // The old pane and its rows are gone; the new one speaks Dutch and is hidden.
    EXPECT_TRUE(oldPane.isNull());
    QWidget* pane = window_->DevicePaneWidget();
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->isVisible());
    EXPECT_FALSE(window_->DevicePaneVisible());
    QStringList labels;
    for (const QLabel* label : pane->findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(" Locatie:")) << labels.join('|').toStdString();
    EXPECT_TRUE(parts_.discovery.list.Take().rows.empty());

    // The page and its HTML are written from queued events, so they are checked only after
    // ProcessEvents.
    ProcessEvents();
    EXPECT_EQ(window_->CurrentPage(), 201);
    EXPECT_TRUE(window_->Browser()->WrittenHtml().contains("<CENTER>Niet verbonden</CENTER>"));
    // The language is stored with padding and the trailing note, exactly as it is read back.
    EXPECT_EQ(General(settings::kLanguageKey), "1043   ; Do not modify manualy");
}

TEST_F(ConfigWindowTest, LanguageChoicesLoadTheirLibraryOrFallBackToEnglish) {
    struct Case {
        const char* name;
        std::vector<std::string> emptyFolders;
        const char* dutchFolder; // nullptr: none
        long choice;
        bool dutchShown;
        const char* stored;
    };
    // In the first case the folder 2067x lists 2067 by its leading digits but has no library, so
    // the library in 19 (2067 & 0x3FF = 19) is loaded and 2067 itself is stored. In the second
    // case 1031 is chosen and stays the current language, but English is shown and 1033 is stored.
    const Case cases[] = {
        // A folder named by its leading digits lists the language; its library is
        // missing, so the primary language's folder (2067 & 0x3FF) is used.
        {"primary language", {"2067x"}, "19", 2067, true, "2067   ; Do not modify manualy"},
        // No library at all: English, stored as 1033, the choice still in use.
        {"no library", {"1031"}, nullptr, 1031, false, "1033   ; Do not modify manualy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new window and starts with no language folders.
        TearDown();
        fs::remove_all(Languages());
        SetUp();
        for (const std::string& folder : c.emptyFolders)
            fs::create_directories(Languages() / folder);
        if (c.dutchFolder != nullptr)
            InstallDutch(c.dutchFolder);
        const auto dialog = OpenDialog();
        ASSERT_TRUE(configtest::Choose(dialog->LanguageCombo(), c.choice));
        dialog->OnCommand(1);
        EXPECT_EQ(app::CurrentLanguage.load(), c.choice);
        EXPECT_EQ(app::Resources()->IsLanguageLibrary(), c.dutchShown);
        EXPECT_EQ(window_->Action(app::kCmdConnect)->text(),
                  c.dutchShown ? "Verbinden" : "Connect");
        EXPECT_EQ(General(settings::kLanguageKey), c.stored);
    }
}

// Pressing OK with the language already in use rebuilds the settings file but leaves the window's
// title, pane and actions as the same objects.
TEST_F(ConfigWindowTest, TheLanguageInUseChangesOnlyTheAdapterPart) {
    // An empty 1033 folder gives the combo an entry for the language in use, so it can be
    // preselected.
    fs::create_directories(Languages() / "1033");
    InstallDutch("1043");
    // A stray bind entry that disappears only if the settings file was rebuilt.
    settings::WriteIniString("Settings", "IPBIND_5", "10.1.1.1"); // gone after a rebuild
    window_->setWindowTitle("stale");
    const QPointer<QWidget> pane = window_->DevicePaneWidget();
    const QPointer<QAction> connect = window_->Action(app::kCmdConnect);

    const auto dialog = OpenDialog();
    EXPECT_EQ(dialog->LanguageCombo()->currentData().toUInt(), 1033u); // the language in use
    dialog->OnCommand(1);

    EXPECT_EQ(settings::ReadIniString("Settings", "IPBIND_5", "<absent>", 64), "<absent>");
    // The language key is absent because no language change was stored.
    EXPECT_EQ(General(settings::kLanguageKey), "<absent>");
    EXPECT_EQ(window_->windowTitle(), "stale");
    EXPECT_EQ(window_->DevicePaneWidget(), pane.data());
    EXPECT_EQ(window_->Action(app::kCmdConnect), connect.data());
    EXPECT_FALSE(app::Resources()->IsLanguageLibrary());
}

TEST_F(ConfigWindowTest, CancelAfterChangingBothCombosStoresAndRepairsNothing) {
    InstallDutch("1043");
    settings::WriteIniString(settings::kGeneral, settings::kAdapterKey, "424242");
    settings::WriteIniString(settings::kGeneral, settings::kShutDownIncorrectKey, "1");
    settings::WriteIniString("Settings", "IPBIND_0", "10.1.1.1");
    // A byte copy of the settings file, compared after Cancel.
    const std::string before = configtest::ReadBytes(Ini());
    restore_.pending = true;
    restore_.adapter = 424242;

    bool answered = false;
    const configtest::ModalAnswer answer([&](QWidget* modal) {
        // Other modals are closed without counting as the answer.
        auto* dialog = dynamic_cast<app::ConfigurationDialog*>(modal);
        if (dialog == nullptr) {
            modal->close();
            return;
        }
        answered = true;
        EXPECT_TRUE(configtest::Choose(dialog->LanguageCombo(), 1043));
        // An extra adapter entry with data 7 is added and selected, so both combos differ from
        // their start when Cancel is pressed.
        dialog->AdapterCombo()->addItem("another", QVariant::fromValue<qlonglong>(7));
        dialog->AdapterCombo()->setCurrentIndex(dialog->AdapterCombo()->count() - 1);
        // Cancel is found by its object name.
        auto* cancel = dialog->findChild<QPushButton*>("control_2");
        ASSERT_NE(cancel, nullptr);
        cancel->click();
    });
    window_->OnCommand(app::kCmdConfiguration);

    EXPECT_TRUE(answered);
    // After Cancel the file is byte-identical, the restore request is untouched and English stays
    // in use.
    EXPECT_EQ(configtest::ReadBytes(Ini()), before);
    EXPECT_TRUE(restore_.pending);
    EXPECT_EQ(restore_.adapter, 424242u);
    EXPECT_EQ(app::CurrentLanguage.load(), 1033);
    EXPECT_EQ(window_->Action(app::kCmdConnect)->text(), "Connect");
}

TEST_F(ConfigWindowTest, TheDialogOpensOnlyWhileNotConnected) {
    {
        const configtest::ModalAnswer unexpected([](QWidget* modal) { modal->close(); });
        // In each state other than NotConnected, the Configuration command must open no modal. If
        // one opened, the ModalAnswer would close it and report Answered().
        for (const auto state :
             {app::MainWindow::MenuState::Connecting, app::MainWindow::MenuState::Connected,
              app::MainWindow::MenuState::Disconnecting}) {
            window_->SetMenuState(state);
            window_->OnCommand(app::kCmdConfiguration); // an open dialog would block here
            ProcessEvents();
        }
        EXPECT_FALSE(unexpected.Answered());
    }
    // Not connected: it opens, and closing it is Cancel.
    window_->SetMenuState(app::MainWindow::MenuState::NotConnected);
    bool isConfiguration = false;
    const configtest::ModalAnswer answer([&](QWidget* modal) {
        isConfiguration = dynamic_cast<app::ConfigurationDialog*>(modal) != nullptr;
        modal->close();
    });
    window_->OnCommand(app::kCmdConfiguration);
    EXPECT_TRUE(answer.Answered());
    EXPECT_TRUE(isConfiguration);
}

// Refresh while the device pane is visible and a device page is open.
TEST_F(ConfigWindowTest, RefreshWithThePaneVisibleShows209AndSendsOneDiscover) {
    window_->ShowDevicePane(); // on the GUI thread: runs at once
    ProcessEvents();
    parts_.discovery.current.Set({"127.0.0.1", 80}); // loopback only: the browser really navigates
    window_->OpenDevicePage(core::DevicePage::Device);
    ASSERT_EQ(window_->CurrentPage(), app::kPageDevice);
    // Earlier packets are cleared so that only the discover sent by Refresh is counted.
    parts_.discovery.wire.ClearSent();

    window_->OnCommand(app::kCmdRefresh);
    ProcessEvents();
    // Refresh shows page 209, clears the current device and leaves the pane visible.
    EXPECT_EQ(window_->CurrentPage(), 209);
    EXPECT_EQ(parts_.discovery.current.Address(), "");
    EXPECT_TRUE(window_->DevicePaneVisible());
    const auto sent = parts_.discovery.wire.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The expected bytes are BuildDiscover's packet for the transport's host address, passed
    // through UnscramblePacket, and they must equal the single datagram on the wire.
    auto discover = discovery::BuildDiscover(*parts_.discovery.transport.HostAddress());
    discovery::UnscramblePacket(discover.data(), discover.size());
    EXPECT_EQ(sent[0], std::vector<std::uint8_t>(discover.begin(), discover.end()));
}

} // namespace
