/*
 * Mirrors what the window shows as single lines on stdout, switched on once from the environment.
 * Every public method builds one line and hands it to Print, which drops it when echoing is off.
 */
#include "app/status_echo.h"

#include "app/shared/console_shell.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>

namespace app {

StatusEcho StatusEcho::FromEnvironment() {
    // Only the exact value "1" enables echoing; unset or any other value leaves it off.
    return StatusEcho(qEnvironmentVariable("ZELKOR_ECHO_STATUS") == QLatin1String("1"));
}

void StatusEcho::Print(const std::string& line) const {
    if (!enabled_) {
        return;
    }
    std::fprintf(stdout, "%s\n", line.c_str());
    // Flushed per line so a script reading through a pipe gets each line when it happens, not when
    // the buffer fills.
    std::fflush(stdout);
}

void StatusEcho::Status(core::StatusPage status) const {
    Print(shared::StatusLine(status, false));
}

void StatusEcho::DevicePage(core::DevicePage page, const std::string& address,
                            std::uint16_t port) const {
    Print(shared::PageLine(page, address, port, false));
}

void StatusEcho::DevicePane(bool shown) const {
    Print(shown ? "device-list-shown" : "device-list-hidden");
}

void StatusEcho::PageLoaded(const QString& url, bool ok) const {
    Print((ok ? "loaded " : "load-failed ") + url.toStdString());
}

void StatusEcho::BrowserNotice(const QString& line) const {
    Print("browser " + line.toStdString());
}

void StatusEcho::Message(const QString& title, const QString& text) const {
    QString line = text;
    // Newlines become spaces so a multi-line message text still yields exactly one output line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Print("message " + title.toStdString() + ": " + line.toStdString());
}

} // namespace app
