/*
 * Writes what the window would show as lines on the links' stream, in plain text or as one JSON
 * object per line, and keeps what the console command checks afterwards: the status last shown,
 * whether the device page opened, and whether the preparation ended. Print holds outMutex_ and
 * flushes each line, so lines from different threads do not interleave. PostPreparationEnded sets
 * ended_ under endMutex_ and wakes WaitForEnd. A device choice goes through the shared
 * SelectDevice, and its outcome decides which status or page line is printed.
 */
#include "app/shared/console_shell.h"

#include "app/shared/device_selection.h"
#include "core/current_device.h"
#include "resources/bundle.h"

#include <nlohmann/json.hpp>

namespace shared {
namespace {

// An indent of -1 keeps the object on one line, and ensure_ascii false leaves non-ASCII text as it
// is. The replace handler puts U+FFFD in place of invalid bytes instead of throwing.
std::string Dump(const nlohmann::json& object) {
    // Addresses may come from the network: anything that is not UTF-8 is replaced.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string StatusLine(core::StatusPage status, bool json) {
    // A status id missing from the English table gives empty text, so the line reads "status 201:
    // " with nothing after it.
    const int statusId = core::ResourceId(status);
    const std::string* found = res::EnglishBundle().String(statusId);
    const std::string text = found != nullptr ? *found : "";
    if (json) {
        return Dump({{"event", "status"}, {"id", statusId}, {"text", text}});
    }
    return "status " + std::to_string(statusId) + ": " + text;
}

std::string PageLine(core::DevicePage page, const std::string& address, std::uint16_t port,
                     bool json) {
    const std::string url = core::DevicePageUrl(page, address, port);
    if (json) {
        return Dump({{"event", "page"}, {"address", address}, {"port", port}, {"url", url}});
    }
    return "device " + address + " page " + url;
}

void ConsoleShell::Print(const std::string& line) {
    std::lock_guard lock(outMutex_);
    std::fprintf(links_.out, "%s\n", line.c_str());
    std::fflush(links_.out);
}

void ConsoleShell::PrintEvent(const char* event) {
    Print(links_.json ? Dump({{"event", event}}) : std::string(event));
}

void ConsoleShell::PostShowStatus(core::StatusPage status) {
    // 0 stands for no status, and ShownStatus() then returns nullopt; opening a page sets it back
    // to 0.
    shownStatus_ = core::ResourceId(status);
    Print(StatusLine(status, links_.json));
}

void ConsoleShell::PostOpenDevicePage(core::DevicePage page) {
    const core::Device device = links_.currentDevice.Get();
    shownStatus_ = 0;
    if (page == core::DevicePage::Device) {
        // Only the device's own page counts, not the logout page, and the flag is never reset.
        pageReached_ = true;
    }
    Print(PageLine(page, device.address, device.port, links_.json));
}

void ConsoleShell::PostPreparationEnded() {
    PrintEvent("ended");
    {
        std::lock_guard lock(endMutex_);
        ended_ = true;
    }
    endChanged_.notify_all();
}

std::optional<core::StatusPage> ConsoleShell::ShownStatus() {
    const int shown = shownStatus_;
    if (shown == 0) {
        return std::nullopt;
    }
    return static_cast<core::StatusPage>(shown);
}

bool ConsoleShell::WaitForEnd(std::chrono::milliseconds limit) {
    std::unique_lock lock(endMutex_);
    // With the predicate, an end that came before the wait still returns true at once; false means
    // the limit passed first.
    return endChanged_.wait_for(lock, limit, [this] { return ended_; });
}

// As the window does it: a device outside the adapter's subnet stays unselected.
void ConsoleShell::SelectDevice(const std::string& address, std::uint16_t port) {
    switch (shared::SelectDevice(links_.currentDevice, address, port, links_.inSubnet)) {
    case Selection::Unchanged:
        break;
    case Selection::Cleared:
        PostShowStatus(core::StatusPage::SelectDevice);
        break;
    case Selection::Chosen:
        PostOpenDevicePage(core::DevicePage::Device);
        break;
    case Selection::OutsideSubnet:
        PostShowStatus(core::StatusPage::OutsideSubnet);
        break;
    }
}

void ConsoleShell::ShowDevicePane() {
    SelectDevice("", 80);
    PrintEvent("device-list-shown");
    if (links_.searchDevices) {
        links_.searchDevices();
    }
}

void ConsoleShell::HideDevicePane() {
    PrintEvent("device-list-hidden");
}

void ConsoleShell::RequestVoiceMessage(const std::string& /*url*/, const std::string& /*partName*/,
                                       std::uint16_t /*seconds*/,
                                       const std::string& senderAddress) {
    const std::string text = "voice messages are not available in zelkorctl";
    Print(links_.json ? Dump({{"event", "voice"}, {"sender", senderAddress}, {"text", text}})
                      : "voice " + senderAddress + ": " + text);
}

} // namespace shared
