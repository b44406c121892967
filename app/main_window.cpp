#include "app/main_window.h"

#include "app/core/app_state.h"
#include "app/log_window.h"
#include "app/shared/device_selection.h"
#include "core/current_device.h"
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
#include <QListWidget>
#include <QMenuBar>
#include <QResizeEvent>
#include <QThread>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <condition_variable>

namespace app {
namespace {

class PrivateMessageEvent : public QEvent {
  public:
    PrivateMessageEvent(PrivateMessage message, int wParam)
        : QEvent(static_cast<QEvent::Type>(QEvent::User + static_cast<int>(message))),
          message_(message), wParam_(wParam) {}
    PrivateMessage Message() const { return message_; }
    int WParam() const { return wParam_; }

  private:
    PrivateMessage message_;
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

const QEvent::Type kGuiWorkEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

constexpr const char* kStatusPageTemplate =
    "<body style=\"margin: 20px; background-color: #036; font-family: Arial, sans-serif;\">"
    "<H1 style='color: #C0C0C0'><CENTER>%1</CENTER></H1></body>";

QString ResourceText(int id) {
    return QString::fromStdString(LoadResourceString(id));
}

} // namespace

QString StatusPageHtml(core::StatusPage status) {
    const int statusId = core::ResourceId(status);
    QString text = ResourceText(statusId);
    if (text.isEmpty()) {
        text = QStringLiteral("Error - Unknown resource ID: %1").arg(statusId);
    }
    return QString::fromLatin1(kStatusPageTemplate).arg(text);
}

QString DevicePageUrl(core::DevicePage page, const std::string& address, std::uint16_t port) {
    return QString::fromLocal8Bit(core::DevicePageUrl(page, address, port));
}

// One blocking hand-over: the worker waits until the GUI thread has run the
// work or the work was dropped (gate closed, event deleted unrun).
struct MainWindow::HandOver {
    enum class State { Pending, Running, Done, Dropped };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Pending;

    void Finish(State from, State to) {
        std::lock_guard lock(mutex);
        if (state != from) {
            return;
        }
        state = to;
        changed.notify_all();
    }
};

class MainWindow::GuiWorkEvent : public QEvent {
  public:
    GuiWorkEvent(std::function<void()> work, std::shared_ptr<HandOver> handOver)
        : QEvent(kGuiWorkEventType), work_(std::move(work)), handOver_(std::move(handOver)) {}
    // Deleted unrun (the window went): the worker must not wait for it.
    ~GuiWorkEvent() override {
        handOver_->Finish(HandOver::State::Pending, HandOver::State::Dropped);
    }
    void Run() {
        {
            // A dropped hand-over's worker has returned: its work refers to a stack that is gone.
            std::lock_guard lock(handOver_->mutex);
            if (handOver_->state != HandOver::State::Pending) {
                return;
            }
            handOver_->state = HandOver::State::Running;
        }
        work_();
        handOver_->Finish(HandOver::State::Running, HandOver::State::Done);
    }

  private:
    std::function<void()> work_;
    std::shared_ptr<HandOver> handOver_;
};

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    const res::ResourceModule executable;
    QIcon icon = res::IconFromModule(executable, 107);
    const QIcon small = res::IconFromModule(executable, 108);
    for (const QSize& size : small.availableSizes()) {
        icon.addPixmap(small.pixmap(size));
    }
    setWindowIcon(icon);
    menuBar()->setNativeMenuBar(false);
    resize(1024, 720);
}

MainWindow::~MainWindow() {
    DetachFromWorkers();
}

void MainWindow::DetachFromWorkers() {
    // The gate first: a worker blocked in a hand-over holds the relay.
    CloseGuiGate();
    if (!links_) {
        return;
    }
    if (links_->relay != nullptr) {
        links_->relay->Detach();
    }
    links_->devices.SetPreparationRequest(nullptr);
    links_->devices.SetSelectPageShown(false);
}

void MainWindow::SetLogWindow(QListWidget* log) {
    log_ = log;
}

void MainWindow::CloseGuiGate() {
    std::lock_guard lock(gateMutex_);
    gateOpen_ = false;
    for (const std::weak_ptr<HandOver>& weak : handOvers_) {
        if (const std::shared_ptr<HandOver> handOver = weak.lock()) {
            handOver->Finish(HandOver::State::Pending, HandOver::State::Dropped);
            // Still running here means its work runs an event loop of its own
            // (the voice recorder) and the window closes from inside it: the
            // worker is let go, or the close would wait for a worker that waits
            // for the window. The work keeps nothing of the worker's.
            handOver->Finish(HandOver::State::Running, HandOver::State::Dropped);
        }
    }
    handOvers_.clear();
}

void MainWindow::SetCurrentPage(int page) {
    currentPage_ = page;
    if (links_) {
        links_->devices.SetSelectPageShown(page ==
                                           core::ResourceId(core::StatusPage::SelectDevice));
    }
}

void MainWindow::Create(const WindowLinks& links) {
    links_ = std::make_unique<WindowLinks>(links);
    clientArea_ = new ClientArea(this, [this] { LayoutPanes(); });
    setCentralWidget(clientArea_);

    // Unlike the original's in-place browser object, the view cannot fail to be made
    // here; a broken engine shows in the page instead, so string 106 is not needed.
    browser_ = new webview::BrowserHost(clientArea_);
    browser_->setGeometry(clientArea_->rect());
    // The first status page is written at once rather than posted: nothing can have
    // been posted before the window exists, and the engine starts loading while the
    // rest of the window is built.
    ShowStatusPage(core::StatusPage::NotConnected);

    CreateDevicePane();
    if (devicePane_ != nullptr) {
        devicePane_->setVisible(devicePaneVisible_);
    }
    // A device chosen by LAST_DEVICE reaches the preparation machine through its request channel.
    netprep::Preparation& preparation = links.preparation;
    links.devices.SetPreparationRequest(
        [&preparation](core::PrepState state) { preparation.RequestState(state); });

    setWindowTitle(ResourceText(103).left(99));
    InstallMenu();
    InstallAccelerators();
    SetMenuState(MenuState::NotConnected);
    if (links.relay != nullptr) {
        links.relay->Attach(this);
    }
    browser_->show();
    connect(browser_, &webview::BrowserHost::Notice, this, [this](const QString& line) {
        AppendLogLine(log_, line.toLocal8Bit().constData());
        echo_.BrowserNotice(line);
    });
    connect(browser_, &webview::BrowserHost::LoadingChanged, this,
            [this](const QWebEngineLoadingInfo& loading) {
                // Only the device's pages: a written status page has no URL worth telling.
                const QString scheme = loading.url().scheme();
                if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
                    return;
                }
                if (loading.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                    echo_.PageLoaded(loading.url().toString(), true);
                } else if (loading.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                    echo_.PageLoaded(loading.url().toString(), false);
                }
            });
}

void MainWindow::CreateDevicePane() {
    devicePane_ = discovery::ui::DevicePane::Create(
        Resources(), clientArea_,
        discovery::ui::PaneLinks{
            links_->devices.List(), links_->transport, *this, links_->maintenance, {}});
}

void MainWindow::ApplyLanguage() {
    update();
    setWindowTitle(ResourceText(103).left(99));
    InstallMenu();
    PostShowStatus(core::StatusPage::NotConnected);
    SetMenuState(MenuState::NotConnected);
    // The old pane goes with the rows it showed; the new one starts hidden
    // whatever the visibility flag says, as a pane made at creation would.
    links_->devices.List().Clear();
    delete devicePane_;
    devicePane_ = nullptr;
    CreateDevicePane();
    if (devicePane_ != nullptr) {
        devicePane_->hide();
    }
    LayoutPanes();
}

void MainWindow::LayoutPanes() {
    if (clientArea_ == nullptr || browser_ == nullptr) {
        return;
    }
    const QRect client = clientArea_->rect();
    if (devicePaneVisible_ && devicePane_ != nullptr) {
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
    // Not a blocking queued call: that would wait forever once the event loop
    // has ended, and for an event the window's end deletes unrun.
    const auto handOver = std::make_shared<HandOver>();
    {
        std::lock_guard lock(gateMutex_);
        if (!gateOpen_) {
            return;
        }
        std::erase_if(handOvers_,
                      [](const std::weak_ptr<HandOver>& weak) { return weak.expired(); });
        handOvers_.push_back(handOver);
        QCoreApplication::postEvent(this, new GuiWorkEvent(work, handOver));
    }
    std::unique_lock lock(handOver->mutex);
    handOver->changed.wait(lock, [&] {
        return handOver->state == HandOver::State::Done ||
               handOver->state == HandOver::State::Dropped;
    });
}

void MainWindow::PostMessage(PrivateMessage message, int wParam) {
    QCoreApplication::postEvent(this, new PrivateMessageEvent(message, wParam));
}

void MainWindow::PostShowStatus(core::StatusPage status) {
    PostMessage(PrivateMessage::UM_SHOW_STATUS, core::ResourceId(status));
}
std::optional<core::StatusPage> MainWindow::ShownStatus() {
    const int page = currentPage_;
    if (page == kPageNothing || page == kPageDevice) {
        return std::nullopt;
    }
    return static_cast<core::StatusPage>(page);
}
void MainWindow::PostOpenDevicePage(core::DevicePage page) {
    PostMessage(PrivateMessage::UM_OPEN_DEVICE_PAGE, static_cast<int>(page));
}
void MainWindow::PostPreparationEnded() {
    PostMessage(PrivateMessage::UM_PREPARATION_ENDED, 0);
}
void MainWindow::PostEnableConnectedCommands() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Not once Disconnect was chosen: the menu then waits for the run's end.
            if (disconnecting_) {
                return;
            }
            for (const int id : {kCmdDisconnect, kCmdRefresh}) {
                if (QAction* action = Action(id); action != nullptr && !action->isEnabled()) {
                    action->setEnabled(true);
                }
            }
        },
        Qt::QueuedConnection);
}

void MainWindow::customEvent(QEvent* event) {
    if (event->type() == kGuiWorkEventType) {
        static_cast<GuiWorkEvent*>(event)->Run();
        return;
    }
    const int message = static_cast<int>(event->type()) - QEvent::User;
    auto* privateMessage = dynamic_cast<PrivateMessageEvent*>(event);
    if (privateMessage == nullptr || static_cast<int>(privateMessage->Message()) != message) {
        return QMainWindow::customEvent(event);
    }
    switch (privateMessage->Message()) {
    case PrivateMessage::UM_SHOW_STATUS:
        ShowStatusPage(static_cast<core::StatusPage>(privateMessage->WParam()));
        break;
    case PrivateMessage::UM_OPEN_DEVICE_PAGE:
        OpenDevicePage(static_cast<core::DevicePage>(privateMessage->WParam()));
        break;
    case PrivateMessage::UM_PREPARATION_ENDED:
        ResetConnectionMenu();
        break;
    default:
        break;
    }
}

void MainWindow::ShowStatusPage(core::StatusPage status) {
    // A cable pulled may come back with another device at the same address.
    if (status == core::StatusPage::ConnectCable) {
        browser_->DropDeviceSession();
    }
    SetCurrentPage(core::ResourceId(status));
    echo_.Status(status);
    browser_->WriteBrowserHtml(StatusPageHtml(status));
    browser_->Refresh();
    browser_->Stop();
}

void MainWindow::OpenDevicePage(core::DevicePage page) {
    RunOnGuiThread([this, page] {
        SetCurrentPage(page == core::DevicePage::Logout ? kPageNothing : kPageDevice);
        const core::Device device = links_->currentDevice.Get();
        echo_.DevicePage(page, device.address, device.port);
        browser_->NavigateBrowser(app::DevicePageUrl(page, device.address, device.port));
    });
}

void MainWindow::SelectDevice(const std::string& address, std::uint16_t port) {
    const long adapter = settings::ConfiguredAdapter();
    const auto inSubnet = [adapter](const std::string& device) {
        return netprep::IsInAdapterSubnet(adapter, device);
    };
    switch (shared::SelectDevice(links_->currentDevice, address, port, inSubnet)) {
    case shared::Selection::Unchanged:
        break;
    case shared::Selection::Cleared:
        PostShowStatus(core::StatusPage::SelectDevice);
        break;
    case shared::Selection::Chosen:
        OpenDevicePage(core::DevicePage::Device);
        break;
    case shared::Selection::OutsideSubnet:
        PostShowStatus(core::StatusPage::OutsideSubnet);
        break;
    }
}

void MainWindow::ShowDevicePane() {
    SelectDevice("", 80);
    links_->transport.BroadcastDiscover();
    devicePaneVisible_ = true;
    // The original nudged the frame a pixel to force a relayout; lay out directly.
    RunOnGuiThread([this] {
        if (devicePane_ != nullptr) {
            devicePane_->show();
        }
        LayoutPanes();
        echo_.DevicePane(true);
    });
}

void MainWindow::HideDevicePane() {
    devicePaneVisible_ = false;
    RunOnGuiThread([this] {
        if (devicePane_ != nullptr) {
            devicePane_->hide();
        }
        LayoutPanes();
        echo_.DevicePane(false);
        update();
        show();
    });
}

void MainWindow::RequestVoiceMessage(const std::string& url, const std::string& partName,
                                     std::uint16_t seconds, const std::string& senderAddress) {
    if (senderAddress != links_->currentDevice.Address()) {
        return; // only the device on screen may ask for a message
    }
    // Copies: the worker may be let go while the recorder is still open.
    RunOnGuiThread([this, url, partName, seconds] {
        if (voiceRecorder_) {
            voiceRecorder_(seconds, partName, url);
        }
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the frame ends the run, whatever other windows are open; no
    // worker waits for the window from here on.
    DetachFromWorkers();
    event->accept();
    QCoreApplication::quit();
}

} // namespace app
