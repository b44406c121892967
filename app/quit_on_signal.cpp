/*
 * Turns SIGTERM and SIGINT into closing the window through a pipe: the handler only writes one
 * byte, and a socket notifier on the read end, run by the event loop, drains the pipe and calls
 * close(). Only the first successful call installs anything; later calls, or a pipe that fails,
 * change nothing.
 */
#include "app/quit_on_signal.h"

#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace app {
namespace {

// A signal handler reaches nothing but globals.
int signalPipe[2] = {-1, -1}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void CloseOnTerminationSignals(QWidget* window) {
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char drain[16];
        // The read end is non-blocking, so this loop stops once the pipe is empty, and several
        // signals lead to one close.
        while (::read(signalPipe[0], drain, sizeof drain) > 0) {
        }
        window->close();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace app
