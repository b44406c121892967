// The main window's menu and accelerators, and what its commands do.
#include "app/main_window.h"

#include "app/about_dialog.h"
#include "app/configuration_dialog.h"
#include "app/core/app_state.h"
#include "app/log_window.h"
#include "dhcpsrv/config_file.h"
#include "discovery/transport.h"
#include "netprep/adapters.h"
#include "netprep/preparation.h"
#include "resources/bundle.h"
#include "settings/settings.h"
#include "webview/browser_host.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>

namespace app {
namespace {

// Resource strings come back as std::string; this only wraps them for the Qt dialogs below.
QString ResourceText(int id) {
    return QString::fromStdString(LoadResourceString(id));
}

} // namespace

// Rebuilds the whole menu from menu resource 109. actions_ is emptied first, so Action() only ever
// finds the actions of the menu now shown. When the resource is missing, the bar stays empty and
// every Action() lookup gives null, which SetMenuState and OnConfiguration both accept.
void MainWindow::InstallMenu() {
    // The old menu goes whole: its top-level actions and its popups.
    menuBar()->clear();
    // clear() only takes the actions off the bar; the popups made by addMenu stay as its children
    // until they are deleted here, along with the actions inside them.
    for (QMenu* popup : menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
        delete popup;
    }
    actions_.clear();
    const std::vector<res::MenuItem>* menu = Resources()->Menu(109);
    if (menu == nullptr) {
        return;
    }
    // Takes auto* so the same code fills the bar and a popup. An id that appears twice keeps only
    // its last action in actions_, so enabling by id reaches only that one.
    const auto addCommand = [this](auto* container, const res::MenuItem& item) {
        QAction* action = container->addAction(QString::fromStdString(item.text));
        const int id = item.id;
        // Queued: a command may replace the menu (a language switch), which
        // must not delete the action while it is still being triggered.
        connect(
            action, &QAction::triggered, this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
        actions_[id] = action;
    };
    for (const res::MenuItem& item : *menu) {
        if (!item.IsPopup()) {
            addCommand(menuBar(), item);
            continue;
        }
        QMenu* popup = menuBar()->addMenu(QString::fromStdString(item.text));
        // Only one level of nesting is built: a popup inside a popup is skipped, with all of its
        // commands.
        for (const res::MenuItem& entry : item.items) {
            if (!entry.IsPopup()) {
                addCommand(popup, entry);
            }
        }
    }
}

// Each sequence is the modifiers and the key joined by '+', so modifiers {"Ctrl"} and key "R" give
// "Ctrl+R". ApplicationShortcut makes it fire in any active window of the application, the log
// window included. It calls OnCommand directly, whether or not the matching menu action is
// enabled.
void MainWindow::InstallAccelerators() {
    // Always the executable's own table, whatever the language.
    const std::vector<res::Accelerator>* table = res::EnglishBundle().Accelerators(109);
    if (table == nullptr) {
        return;
    }
    for (const res::Accelerator& accelerator : *table) {
        QString sequence;
        for (const std::string& modifier : accelerator.modifiers) {
            sequence += QString::fromStdString(modifier) + QLatin1Char('+');
        }
        sequence += QString::fromStdString(accelerator.key);
        auto* shortcut = new QShortcut(QKeySequence(sequence), this);
        shortcut->setContext(Qt::ApplicationShortcut);
        const int command = accelerator.command;
        connect(shortcut, &QShortcut::activated, this, [this, command] { OnCommand(command); });
    }
}

QAction* MainWindow::Action(int commandId) const {
    const auto found = actions_.find(commandId);
    return found == actions_.end() ? nullptr : found->second;
}

// Connecting leaves Refresh as it was. About, Exit and the log toggle are never touched. Ids with
// no action are skipped.
void MainWindow::SetMenuState(MenuState state) {
    const auto enable = [this](int id, bool enabled) {
        if (QAction* action = Action(id)) {
            action->setEnabled(enabled);
        }
    };
    switch (state) {
    case MenuState::NotConnected:
        enable(kCmdConnect, true);
        enable(kCmdDisconnect, false);
        enable(kCmdConfiguration, true);
        enable(kCmdRefresh, false);
        break;
    case MenuState::Connecting:
        enable(kCmdConnect, false);
        enable(kCmdDisconnect, false);
        enable(kCmdConfiguration, false);
        break;
    case MenuState::Connected:
        enable(kCmdConnect, false);
        enable(kCmdDisconnect, true);
        enable(kCmdConfiguration, false);
        enable(kCmdRefresh, true);
        break;
    case MenuState::Disconnecting:
        enable(kCmdConnect, false);
        enable(kCmdDisconnect, false);
        enable(kCmdConfiguration, false);
        enable(kCmdRefresh, false);
        break;
    }
}

// Brings the menu back to NotConnected when a run has ended, and clears the Disconnect mark set by
// OnDisconnect.
void MainWindow::ResetConnectionMenu() {
    // The device's logins and cookies end with the connection.
    browser_->DropDeviceSession();
    disconnecting_ = false;
    SetMenuState(MenuState::NotConnected);
}

// Reached queued from the menu and directly from accelerators. Ids not listed are ignored.
void MainWindow::OnCommand(int commandId) {
    switch (commandId) {
    case kCmdAbout:
        OnAbout();
        break;
    case kCmdExit:
        close();
        break;
    case kCmdConnect:
        OnConnect();
        break;
    case kCmdDisconnect:
        OnDisconnect();
        break;
    case kCmdConfiguration:
        OnConfiguration();
        break;
    case kCmdRefresh:
        OnRefresh();
        break;
    case kCmdShowHideLog:
        ToggleLogWindow(log_);
        break;
    default:
        break;
    }
}

void MainWindow::OnAbout() {
    RunAboutDialog(this);
}

void MainWindow::OnConfiguration() {
    // Only while not connected: no preparation may run while the adapter,
    // the settings file or the language change.
    const QAction* configuration = Action(kCmdConfiguration);
    // Accelerators bypass the disabled state of the action, so that state is checked here. A
    // missing action also counts as disabled.
    if (configuration == nullptr || !configuration->isEnabled()) {
        return;
    }
    if (const std::unique_ptr<ConfigurationDialog> dialog =
            ConfigurationDialog::Create(*this, links_->restore)) {
        dialog->exec(); // its result is not used
    }
}

void MainWindow::OnConnect() {
    // A configured index of -1 means no adapter is set. The sole adapter is then used, and the
    // DHCP ini file is written for it. When that also gives -1, or the chosen index no longer
    // exists, the warning built from strings 104 and 105 shows, and nothing starts.
    long index = settings::ConfiguredAdapter();
    bool usable = true;
    if (index == -1) {
        index = netprep::SoleAdapterIndex();
        if (index == -1) {
            usable = false;
        } else {
            dhcpsrv::ConfigureIniFile(index);
        }
    }
    if (usable && !netprep::AdapterExists(index)) {
        usable = false;
    }
    if (!usable) {
        QMessageBox::warning(this, ResourceText(104), ResourceText(105));
        return;
    }
    SetMenuState(MenuState::Connecting);
    links_->preparation.Start(index);
}

void MainWindow::OnDisconnect() {
    // This stays true until ResetConnectionMenu, so the GUI thread knows the ending run was
    // stopped through Disconnect.
    disconnecting_ = true;
    SetMenuState(MenuState::Disconnecting);
    links_->preparation.RequestState(core::PrepState::Disconnect);
}

// currentPage_ holds either kPageDevice or a status resource id; any other value is cast back to a
// StatusPage. With the pane shown, the selection is cleared, the device page becomes the
// SelectDevice status, and a DISCOVER broadcast is sent. For example, kPageDevice with the pane
// visible posts SelectDevice. Without the pane, the same page or status is posted again.
void MainWindow::OnRefresh() {
    const int page = currentPage_;
    if (page == kPageNothing) {
        return;
    }
    if (devicePaneVisible_) {
        SelectDevice("", 80);
        PostShowStatus(page == kPageDevice ? core::StatusPage::SelectDevice
                                           : static_cast<core::StatusPage>(page));
        links_->transport.BroadcastDiscover();
        devicePaneVisible_ = true;
        return;
    }
    if (page == kPageDevice) {
        PostOpenDevicePage(core::DevicePage::Device);
    } else {
        PostShowStatus(static_cast<core::StatusPage>(page));
    }
}

} // namespace app
