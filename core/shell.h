// The one way the core reaches the window: status pages, the device page, the
// end of a preparation, the device pane and the voice request. The program
// implements it with Qt; tests use a recording fake.
#pragma once

#include "core/status_page.h"

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>

namespace core {

// The pages of the current device the window opens.
enum class DevicePage : int { Device = 1, Logout = 2 };

// The address a page of the device at address:port is opened at; port 80 is
// left out of the URL.
std::string DevicePageUrl(DevicePage page, const std::string& address, std::uint16_t port);

class Shell {
  public:
    virtual ~Shell() = default;
    // Posted: applied on the GUI thread in posting order.
    virtual void PostShowStatus(StatusPage status) = 0;
    virtual void PostOpenDevicePage(DevicePage page) = 0;
    virtual void PostPreparationEnded() = 0;
    // Enables Disconnect and Refresh where they are grayed (a preparation runs).
    virtual void PostEnableConnectedCommands() = 0;
    // The status page the window shows; none while it shows a device page or nothing.
    virtual std::optional<StatusPage> ShownStatus() = 0;
    // Makes the device current (opens its page, stores LAST_DEVICE) when it lies
    // in the adapter's subnet; "" clears the current device.
    virtual void SelectDevice(const std::string& address, std::uint16_t port) = 0;
    // Callable from any thread; the window work is done on the GUI thread.
    virtual void ShowDevicePane() = 0;
    virtual void HideDevicePane() = 0;
    // Blocks the caller until the recorder has closed; ignored unless the
    // sender is the current device.
    virtual void RequestVoiceMessage(const std::string& url, const std::string& partName,
                                     std::uint16_t seconds, const std::string& senderAddress) = 0;
};

// The shell the workers hold: it outlives the window and forwards to it while
// one is attached. Detach waits for the calls in flight, so once it returns no
// worker reaches the window any more; calls made later are dropped. The window
// must first release callers blocked on its GUI thread, or Detach would wait
// for them forever.
class ShellRelay : public Shell {
  public:
    void Attach(Shell* target);
    void Detach();

    void PostShowStatus(StatusPage status) override;
    void PostOpenDevicePage(DevicePage page) override;
    void PostPreparationEnded() override;
    void PostEnableConnectedCommands() override;
    std::optional<StatusPage> ShownStatus() override; // none while no window is attached
    void SelectDevice(const std::string& address, std::uint16_t port) override;
    void ShowDevicePane() override;
    void HideDevicePane() override;
    void RequestVoiceMessage(const std::string& url, const std::string& partName,
                             std::uint16_t seconds, const std::string& senderAddress) override;

  private:
    template <typename Call> void Forward(Call&& call);
    std::shared_mutex mutex_;
    Shell* target_ = nullptr;
};

} // namespace core
