#include "app/main_window.h"

#include "app/about_dialog.h"
#include "app/core/app_state.h"
#include "app/log_window.h"
#include "dhcpsrv/config_file.h"
#include "discovery/transport.h"
#include "discovery/ui/device_pane.h"
#include "netprep/adapters.h"
#include "netprep/preparation.h"
#include "resources/dialog_builder.h"
#include "settings/settings.h"
#include "webview/browser_host.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QResizeEvent>
#include <QShortcut>
#include <QThread>

namespace app {
namespace {

class PrivateMessageEvent : public QEvent {
  public:
    PrivateMessageEvent(int message, int wParam)
        : QEvent(static_cast<QEvent::Type>(QEvent::User + message)), message_(message),
          wParam_(wParam) {}
    int Message() const { return message_; }
    int WParam() const { return wParam_; }

  private:
    int message_;
    int wParam_;
};

// The frame's client area; the panes are laid out by hand on every resize.
class ClientArea : public QWidget {
  public:
    ClientArea(QWidget* parent, std::function<void()> onResize)
        : QWidget(parent), onResize_(std::move(onResize)) {}

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        onResize_();
    }

  private:
    std::function<void()> onResize_;
};

constexpr const char* kStatusPageTemplate =
    "<body style=\"margin: 20px; background-color: #036; font-family: Arial, sans-serif;\">"
    "<H1 style='color: #C0C0C0'><CENTER>%1</CENTER></H1></body>";

QString ResourceText(int id) {
    return QString::fromStdString(LoadResourceString(id));
}

long ReadAdapterIndex() {
    return settings::ReadIniInt(settings::kGeneral, settings::kAdapterKey, -1);
}

} // namespace

QString StatusPageHtml(int statusId) {
    QString text = ResourceText(statusId);
    if (text.isEmpty())
        text = QStringLiteral("Error - Unknown resource ID: %1").arg(statusId);
    return QString::fromLatin1(kStatusPageTemplate).arg(text);
}

QString DevicePageUrl(int mode, const std::string& address, std::uint16_t port) {
    const QString host = QString::fromLocal8Bit(address);
    if (mode == 2)
        return QStringLiteral("http://%1/logout.cmd").arg(host);
    if (port == 80)
        return QStringLiteral("http://%1/zelkor").arg(host);
    return QStringLiteral("http://%1:%2/zelkor").arg(host).arg(port);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    const res::ResourceModule executable;
    QIcon icon = res::IconFromModule(executable, 107);
    const QIcon small = res::IconFromModule(executable, 108);
    for (const QSize& size : small.availableSizes())
        icon.addPixmap(small.pixmap(size));
    setWindowIcon(icon);
    menuBar()->setNativeMenuBar(false);
    resize(1024, 720);
}

MainWindow::~MainWindow() {
    if (core::CurrentShell() == this)
        core::InstallShell(nullptr);
}

void MainWindow::Create() {
    clientArea_ = new ClientArea(this, [this] { LayoutPanes(); });
    setCentralWidget(clientArea_);

    // Unlike the original's in-place browser object, the view cannot fail to be made
    // here; a broken engine shows in the page instead, so string 106 is not needed.
    browser_ = new webview::BrowserHost(clientArea_);
    browser_->setGeometry(clientArea_->rect());
    // The first status page is written at once rather than posted: nothing can have
    // been posted before the window exists, and the engine starts loading while the
    // rest of the window is built.
    ShowStatusPage(201);

    devicePane_ = discovery::ui::DevicePane::Create(*Resources(), clientArea_);
    if (devicePane_ != nullptr)
        devicePane_->setVisible(DevicePaneVisible);

    setWindowTitle(ResourceText(103).left(99));
    InstallMenu();
    InstallAccelerators();
    SetMenuState(MenuState::NotConnected);
    core::InstallShell(this);
    browser_->show();
    discovery::OpenDiscoverySockets();
}

void MainWindow::InstallMenu() {
    menuBar()->clear();
    actions_.clear();
    const std::vector<res::MenuItem>* menu = Resources()->Menu(109);
    if (menu == nullptr)
        return;
    const auto addCommand = [this](auto* container, const res::MenuItem& item) {
        QAction* action = container->addAction(QString::fromStdString(item.text));
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        actions_[id] = action;
    };
    for (const res::MenuItem& item : *menu) {
        if (!item.IsPopup()) {
            addCommand(menuBar(), item);
            continue;
        }
        QMenu* popup = menuBar()->addMenu(QString::fromStdString(item.text));
        for (const res::MenuItem& entry : item.items) {
            if (!entry.IsPopup())
                addCommand(popup, entry);
        }
    }
}

void MainWindow::InstallAccelerators() {
    // Always the executable's own table, whatever the language.
    const std::vector<res::Accelerator>* table = res::EnglishBundle().Accelerators(109);
    if (table == nullptr)
        return;
    for (const res::Accelerator& accelerator : *table) {
        QString sequence;
        for (const std::string& modifier : accelerator.modifiers)
            sequence += QString::fromStdString(modifier) + QLatin1Char('+');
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

void MainWindow::SetMenuState(MenuState state) {
    const auto enable = [this](int id, bool enabled) {
        if (QAction* action = Action(id))
            action->setEnabled(enabled);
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

void MainWindow::ResetConnectionMenu() {
    SetMenuState(MenuState::NotConnected);
}

void MainWindow::LayoutPanes() {
    if (clientArea_ == nullptr || browser_ == nullptr)
        return;
    const QRect client = clientArea_->rect();
    if (DevicePaneVisible && devicePane_ != nullptr) {
        devicePane_->setGeometry(client.left(), client.top(), kDevicePaneWidth, client.height());
        browser_->setGeometry(client.left() + kDevicePaneWidth, client.top(),
                              client.width() - kDevicePaneWidth, client.height());
    } else {
        browser_->setGeometry(client);
    }
}

void MainWindow::RunOnGuiThread(const std::function<void()>& work) {
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

void MainWindow::PostMessage(int message, int wParam) {
    QCoreApplication::postEvent(this, new PrivateMessageEvent(message, wParam));
}

void MainWindow::PostShowStatus(int statusId) {
    PostMessage(UM_SHOW_STATUS, statusId);
}
void MainWindow::PostOpenDevicePage(int mode) {
    PostMessage(UM_OPEN_DEVICE_PAGE, mode);
}
void MainWindow::PostPreparationEnded() {
    PostMessage(UM_PREPARATION_ENDED, 0);
}

void MainWindow::customEvent(QEvent* event) {
    const int message = static_cast<int>(event->type()) - QEvent::User;
    auto* privateMessage = dynamic_cast<PrivateMessageEvent*>(event);
    if (privateMessage == nullptr || privateMessage->Message() != message)
        return QMainWindow::customEvent(event);
    switch (message) {
    case UM_SHOW_STATUS:
        ShowStatusPage(privateMessage->WParam());
        break;
    case UM_OPEN_DEVICE_PAGE:
        OpenDevicePage(privateMessage->WParam());
        break;
    case UM_PREPARATION_ENDED:
        ResetConnectionMenu();
        break;
    default:
        break;
    }
}

void MainWindow::ShowStatusPage(int statusId) {
    CurrentPage = statusId;
    browser_->WriteBrowserHtml(StatusPageHtml(statusId));
    browser_->Refresh();
    browser_->Stop();
}

void MainWindow::OpenDevicePage(int mode) {
    RunOnGuiThread([this, mode] {
        CurrentPage = mode == 2 ? kPageNothing : kPageDevice;
        browser_->NavigateBrowser(DevicePageUrl(mode, CurrentDeviceAddress(), CurrentDevicePort));
    });
}

void MainWindow::SelectDevice(const std::string& address, std::uint16_t port) {
    const long adapter = ReadAdapterIndex();
    if (address == CurrentDeviceAddress())
        return;
    if (address.empty()) {
        CurrentDevicePort = port;
        SetCurrentDeviceAddress("");
        PostShowStatus(209);
        return;
    }
    if (netprep::IsInAdapterSubnet(adapter, address)) {
        CurrentDevicePort = port;
        SetCurrentDeviceAddress(address);
        OpenDevicePage(1);
        settings::WriteIniString(settings::kGeneral, settings::kLastDeviceKey, address);
        return;
    }
    PostShowStatus(210);
}

void MainWindow::ShowDevicePane() {
    SelectDevice("", 80);
    discovery::BroadcastDiscover();
    DevicePaneVisible = true;
    // The original nudged the frame a pixel to force a relayout; lay out directly.
    RunOnGuiThread([this] {
        if (devicePane_ != nullptr)
            devicePane_->show();
        LayoutPanes();
    });
}

void MainWindow::HideDevicePane() {
    DevicePaneVisible = false;
    RunOnGuiThread([this] {
        if (devicePane_ != nullptr)
            devicePane_->hide();
        LayoutPanes();
        update();
        show();
    });
}

void MainWindow::RequestVoiceMessage(const std::string& url, const std::string& partName,
                                     std::uint16_t seconds, const std::string& senderAddress) {
    if (senderAddress != CurrentDeviceAddress())
        return; // only the device on screen may ask for a message
    RunOnGuiThread([&] {
        if (voiceRecorder_)
            voiceRecorder_(seconds, partName, url);
    });
}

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
        // The configuration dialog is not part of this build yet.
        break;
    case kCmdRefresh:
        OnRefresh();
        break;
    case kCmdShowHideLog:
        ToggleLogWindow();
        break;
    default:
        break;
    }
}

void MainWindow::OnAbout() {
    RunAboutDialog(this);
}

void MainWindow::OnConnect() {
    long index = ReadAdapterIndex();
    bool usable = true;
    if (index == -1) {
        index = netprep::SoleAdapterIndex();
        if (index == -1)
            usable = false;
        else
            dhcpsrv::ConfigureIniFile(index);
    }
    if (usable && !netprep::AdapterExists(index))
        usable = false;
    if (!usable) {
        QMessageBox::warning(this, ResourceText(104), ResourceText(105));
        return;
    }
    SetMenuState(MenuState::Connecting);
    netprep::StartPreparation(index);
}

void MainWindow::OnDisconnect() {
    SetMenuState(MenuState::Disconnecting);
    netprep::RequestPrepState(netprep::kStateDisconnect);
}

void MainWindow::OnRefresh() {
    const int page = CurrentPage;
    if (page == kPageNothing)
        return;
    if (DevicePaneVisible) {
        SelectDevice("", 80);
        PostShowStatus(page == kPageDevice ? 209 : page);
        discovery::BroadcastDiscover();
        DevicePaneVisible = true;
        return;
    }
    if (page == kPageDevice)
        PostOpenDevicePage(1);
    else
        PostShowStatus(page);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the frame ends the run, whatever other windows are open.
    core::InstallShell(nullptr);
    event->accept();
    QCoreApplication::quit();
}

} // namespace app
