// The main frame: the device pane on the left, the browser on the rest, the
// menu, the current device, and the private messages through which the
// workers drive the display.
#pragma once

#include "app/status_echo.h"
#include "core/shell.h"

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QAction;
class QListWidget;

namespace webview {
class BrowserHost;
}
namespace core {
class CurrentDevice;
}
namespace discovery {
class DeviceCollector;
class Transport;
} // namespace discovery
namespace netprep {
class Preparation;
}

namespace app {

struct RestoreRequest;

// The private messages, applied on the GUI thread in posting order; each is
// posted as the event type QEvent::User + its value.
enum class PrivateMessage : int {
    UM_SHOW_STATUS = 1025,
    UM_OPEN_DEVICE_PAGE = 1026,
    UM_PREPARATION_ENDED = 1027,
    UM_VOICE_REQUEST = 1028,
};

// Menu command ids.
inline constexpr int kCmdAbout = 104;
inline constexpr int kCmdExit = 105;
inline constexpr int kCmdConnect = 32772;
inline constexpr int kCmdDisconnect = 32773;
inline constexpr int kCmdConfiguration = 32774;
inline constexpr int kCmdRefresh = 32775;
inline constexpr int kCmdShowHideLog = 32776;

inline constexpr int kDevicePaneWidth = 220;

inline constexpr int kPageNothing = -1; // nothing to refresh
inline constexpr int kPageDevice = 1;   // the device's own page

// What the window works with; main() owns all of it, and it outlives the window.
struct WindowLinks {
    core::CurrentDevice& currentDevice;
    discovery::DeviceCollector& devices;
    discovery::Transport& transport;
    netprep::Preparation& preparation;
    // The workers' way to the window: attached by Create, detached when the
    // window closes or goes. May be null.
    core::ShellRelay* relay = nullptr;
    bool maintenance = false; // the device panel shows its clear buttons
    // The adapter repair due at the end of the run; the configuration dialog's
    // OK performs it early. May be null.
    RestoreRequest* restore = nullptr;
};

// The address of the device's own page or of its logout page.
QString DevicePageUrl(core::DevicePage page, const std::string& address, std::uint16_t port);

// The page a status id shows ("Error - Unknown resource ID: %d" without a string).
QString StatusPageHtml(core::StatusPage status);

class MainWindow : public QMainWindow, public core::Shell {
    Q_OBJECT
  public:
    enum class MenuState { NotConnected, Connecting, Connected, Disconnecting };

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The creation sequence: panes, browser, title, menu, first status page.
    void Create(const WindowLinks& links);
    // The log window Help shows and hides, where the browser's notices go too.
    void SetLogWindow(QListWidget* log);

    // Ends every blocking hand-over to the GUI thread: the waiting workers
    // return at once, and later ones do not wait. Called when the window
    // closes and by main() once the event loop has ended.
    void CloseGuiGate();

    // Shell
    void PostShowStatus(core::StatusPage status) override;
    void PostOpenDevicePage(core::DevicePage page) override;
    void PostPreparationEnded() override;
    void PostEnableConnectedCommands() override;
    std::optional<core::StatusPage> ShownStatus() override;
    void ShowDevicePane() override;
    void HideDevicePane() override;
    void RequestVoiceMessage(const std::string& url, const std::string& partName,
                             std::uint16_t seconds, const std::string& senderAddress) override;

    void SelectDevice(const std::string& address, std::uint16_t port) override;
    void ShowStatusPage(core::StatusPage status);
    void OpenDevicePage(core::DevicePage page);
    void ResetConnectionMenu();
    void SetMenuState(MenuState state);
    void LayoutPanes();
    void OnCommand(int commandId);
    // Shows the language in use at once: title, menu (not connected), status
    // 201, and a new device pane (hidden, its list emptied).
    void ApplyLanguage();

    // Where the recorder is opened for a voice request (the main thread).
    using VoiceRecorder = std::function<void(std::uint16_t seconds, const std::string& partName,
                                             const std::string& url)>;
    void SetVoiceRecorder(VoiceRecorder recorder) { voiceRecorder_ = std::move(recorder); }

    QAction* Action(int commandId) const;
    webview::BrowserHost* Browser() const { return browser_; }
    QWidget* DevicePaneWidget() const { return devicePane_; }
    // The page shown: a status page's resource id, kPageDevice or kPageNothing.
    int CurrentPage() const { return currentPage_; }
    bool DevicePaneVisible() const { return devicePaneVisible_; }

  protected:
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void InstallMenu();
    void InstallAccelerators();
    void OnConnect();
    void OnDisconnect();
    void OnRefresh();
    void OnAbout();
    void OnConfiguration();
    void CreateDevicePane();
    void PostMessage(PrivateMessage message, int wParam);
    // Runs window work on the GUI thread and waits for it; returns without
    // running it once the GUI gate is closed, and without waiting for its end
    // when the gate closes while it runs (from inside its own event loop).
    void RunOnGuiThread(const std::function<void()>& work);
    void SetCurrentPage(int page);
    void DetachFromWorkers();

    struct HandOver;
    class GuiWorkEvent;
    std::unique_ptr<WindowLinks> links_;
    std::atomic<int> currentPage_{kPageNothing};
    std::atomic<bool> devicePaneVisible_{false};
    const StatusEcho echo_ = StatusEcho::FromEnvironment();
    bool disconnecting_ = false; // GUI thread: Disconnect chosen, the run not yet ended
    std::mutex gateMutex_;
    bool gateOpen_ = true;
    std::vector<std::weak_ptr<HandOver>> handOvers_;
    QWidget* clientArea_ = nullptr;
    QWidget* devicePane_ = nullptr;
    webview::BrowserHost* browser_ = nullptr;
    QPointer<QListWidget> log_;
    std::map<int, QAction*> actions_;
    VoiceRecorder voiceRecorder_;
};

} // namespace app
