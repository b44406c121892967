// The window's port for zelkorctl connect: each status, the device page and
// the pane as one line on a stream (text, or one JSON object per line), and
// the end of the preparation as something the command can wait for.
#pragma once

#include "core/shell.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace core {
class CurrentDevice;
}

namespace shared {

// The lines themselves, apart from the stream: the status text comes from the
// English string table.
std::string StatusLine(core::StatusPage status, bool json);
std::string PageLine(core::DevicePage page, const std::string& address, std::uint16_t port,
                     bool json);

struct ConsoleShellLinks {
    std::FILE* out;
    bool json = false;
    core::CurrentDevice& currentDevice;
    // True when the address lies in the adapter's subnet (a device elsewhere is
    // not made current).
    std::function<bool(const std::string& address)> inSubnet;
    // What showing the pane starts: a DISCOVER broadcast. May be empty.
    std::function<void()> searchDevices;
};

class ConsoleShell : public core::Shell {
  public:
    explicit ConsoleShell(ConsoleShellLinks links) : links_(std::move(links)) {}

    void PostShowStatus(core::StatusPage status) override;
    void PostOpenDevicePage(core::DevicePage page) override;
    void PostPreparationEnded() override;
    void PostEnableConnectedCommands() override {}
    std::optional<core::StatusPage> ShownStatus() override;
    void SelectDevice(const std::string& address, std::uint16_t port) override;
    void ShowDevicePane() override;
    void HideDevicePane() override;
    void RequestVoiceMessage(const std::string& url, const std::string& partName,
                             std::uint16_t seconds, const std::string& senderAddress) override;

    // True once the device page was opened.
    bool PageReached() const { return pageReached_; }
    // Waits until the preparation ended or the time is up; true when it ended.
    bool WaitForEnd(std::chrono::milliseconds limit);

  private:
    void Print(const std::string& line);
    void PrintEvent(const char* event);

    ConsoleShellLinks links_;
    std::mutex outMutex_;
    // The status shown, as its resource id; 0 for none.
    std::atomic<int> shownStatus_{0};
    std::atomic<bool> pageReached_{false};
    std::mutex endMutex_;
    std::condition_variable endChanged_;
    bool ended_ = false;
};

} // namespace shared
