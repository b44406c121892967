// The one way the core reaches the window: status pages, the device page, the
// end of a preparation, the device pane and the voice request. The program
// implements it with Qt; tests use a recording fake.
#pragma once

#include <cstdint>
#include <string>

namespace core {

class Shell {
  public:
    virtual ~Shell() = default;
    // Posted: applied on the GUI thread in posting order.
    virtual void PostShowStatus(int statusId) = 0;
    virtual void PostOpenDevicePage(int mode) = 0; // 1 device page, 2 logout page
    virtual void PostPreparationEnded() = 0;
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

// The installed shell, or nullptr before the window exists.
Shell* CurrentShell();
void InstallShell(Shell* shell);

} // namespace core
