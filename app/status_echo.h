// What the window shows, also as lines on stdout, for the demo and the
// scenario scripts that cannot read the browser: only when the environment
// has ZELKOR_ECHO_STATUS=1. The lines are those of `zelkorctl connect`.
#pragma once

#include "core/shell.h"

#include <QString>
#include <cstdint>
#include <string>

namespace app {

class StatusEcho {
  public:
    static StatusEcho FromEnvironment();

    void Status(core::StatusPage status) const;
    void DevicePage(core::DevicePage page, const std::string& address, std::uint16_t port) const;
    void DevicePane(bool shown) const;
    void PageLoaded(const QString& url, bool ok) const;
    // What the browser told the log window: "browser <line>".
    void BrowserNotice(const QString& line) const;
    // A message box shown without a window: "message <title>: <text>", on one line.
    void Message(const QString& title, const QString& text) const;

  private:
    explicit StatusEcho(bool enabled) : enabled_(enabled) {}
    void Print(const std::string& line) const;

    bool enabled_;
};

} // namespace app
