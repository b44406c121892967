#include "app/log_window.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPointer>
#include <QThread>
#include <string_view>

namespace app {
namespace {

QPointer<QListWidget> logWindow; // touched on the GUI thread only

void AddLine(const QString& line) {
    if (logWindow.isNull())
        return;
    logWindow->addItem(line);
    const int count = logWindow->count();
    logWindow->setCurrentRow(count - 1);
    if (count - 1 > kLogMaxLines - 1)
        delete logWindow->takeItem(0);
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
    logWindow = window;
    return window;
}

QListWidget* LogWindow() {
    return logWindow.data();
}

void ToggleLogWindow() {
    if (logWindow.isNull())
        return;
    logWindow->setVisible(!logWindow->isVisible());
}

void AppendLogLine(const char* text) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || text == nullptr)
        return;
    // Trace messages carry their own "\r\n" or "\n" (or none); a row shows the
    // text without it, or the list would draw the row two lines high.
    std::string_view view(text);
    while (!view.empty() && (view.back() == '\n' || view.back() == '\r'))
        view.remove_suffix(1);
    const QString line = QString::fromLocal8Bit(view.data(), static_cast<qsizetype>(view.size()));
    if (QThread::currentThread() == application->thread()) {
        AddLine(line);
        return;
    }
    QMetaObject::invokeMethod(
        application, [line] { AddLine(line); }, Qt::QueuedConnection);
}

} // namespace app
