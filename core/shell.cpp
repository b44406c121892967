/*
 * Builds device page URLs and implements ShellRelay, which forwards every Shell call to the
 * attached window under a shared lock. Attach and Detach take the lock exclusively, so Detach
 * waits until no forwarded call is running. Calls made while nothing is attached do nothing.
 */
#include "core/shell.h"

#include <mutex>

namespace core {

std::string DevicePageUrl(DevicePage page, const std::string& address, std::uint16_t port) {
    if (page == DevicePage::Logout) {
        return "http://" + address + "/logout.cmd";
    }
    if (port == 80) {
        return "http://" + address + "/zelkor";
    }
    return "http://" + address + ":" + std::to_string(port) + "/zelkor";
}

void ShellRelay::Attach(Shell* target) {
    std::unique_lock lock(mutex_);
    target_ = target;
}

void ShellRelay::Detach() {
    std::unique_lock lock(mutex_);
    target_ = nullptr;
}

template <typename Call> void ShellRelay::Forward(Call&& call) {
    // Shared lock: many workers may forward at once, and a blocking call such as
    // RequestVoiceMessage holds it for its whole run, which is what keeps Detach waiting.
    std::shared_lock lock(mutex_);
    if (target_ != nullptr) {
        call(*target_);
    }
}

void ShellRelay::PostShowStatus(StatusPage status) {
    Forward([&](Shell& shell) { shell.PostShowStatus(status); });
}
void ShellRelay::PostOpenDevicePage(DevicePage page) {
    Forward([&](Shell& shell) { shell.PostOpenDevicePage(page); });
}
void ShellRelay::PostEnableConnectedCommands() {
    Forward([&](Shell& shell) { shell.PostEnableConnectedCommands(); });
}
std::optional<StatusPage> ShellRelay::ShownStatus() {
    // Stays empty when nothing is attached, because the lambda is then never run.
    std::optional<StatusPage> status;
    Forward([&](Shell& shell) { status = shell.ShownStatus(); });
    return status;
}
void ShellRelay::PostPreparationEnded() {
    Forward([&](Shell& shell) { shell.PostPreparationEnded(); });
}
void ShellRelay::SelectDevice(const std::string& address, std::uint16_t port) {
    Forward([&](Shell& shell) { shell.SelectDevice(address, port); });
}
void ShellRelay::ShowDevicePane() {
    Forward([&](Shell& shell) { shell.ShowDevicePane(); });
}
void ShellRelay::HideDevicePane() {
    Forward([&](Shell& shell) { shell.HideDevicePane(); });
}
void ShellRelay::RequestVoiceMessage(const std::string& url, const std::string& partName,
                                     std::uint16_t seconds, const std::string& senderAddress) {
    Forward(
        [&](Shell& shell) { shell.RequestVoiceMessage(url, partName, seconds, senderAddress); });
}

} // namespace core
