#include "app/log_window.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QThread>
#include <string_view>

namespace app {
namespace {

void AddLine(QListWidget* log, const QString& line) {
    log->addItem(line);
    const int count = log->count();
    log->setCurrentRow(count - 1);
    if (count - 1 > kLogMaxLines - 1) {
        delete log->takeItem(0);
    }
}

} // namespace

QListWidget* CreateLogWindow(QWidget* owner) {
    // Owned by the frame but a window of its own: a caption, a sizing frame, no close box.
    auto* window = new QListWidget(owner);
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setWindowTitle(QStringLiteral("Log Window"));
    window->setSelectionMode(QAbstractItemView::SingleSelection);
    window->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    window->resize(640, 320);
    window->hide();
    return window;
}

void ToggleLogWindow(QListWidget* log) {
    if (log == nullptr) {
        return;
    }
    log->setVisible(!log->isVisible());
}

void AppendLogLine(const QPointer<QListWidget>& log, const char* text) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || text == nullptr) {
        return;
    }
    // Trace messages carry their own "\r\n" or "\n" (or none); a row shows the
    // text without it, or the list would draw the row two lines high.
    std::string_view view(text);
    while (!view.empty() && (view.back() == '\n' || view.back() == '\r')) {
        view.remove_suffix(1);
    }
    const QString line = QString::fromLocal8Bit(view.data(), static_cast<qsizetype>(view.size()));
    // The window is only looked at on the GUI thread, where it is deleted.
    if (QThread::currentThread() == application->thread()) {
        if (!log.isNull()) {
            AddLine(log.data(), line);
        }
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [log, line] {
            if (!log.isNull()) {
                AddLine(log.data(), line);
            }
        },
        Qt::QueuedConnection);
}

trace::LogLineSink LogWindowSink(QListWidget* log) {
    return [window = QPointer<QListWidget>(log)](const char* text) { AppendLogLine(window, text); };
}

} // namespace app
