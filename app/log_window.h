// The log window: a separate, resizable list of trace lines without a close
// box, shown and hidden from the Help menu. At most 501 lines, newest selected.
#pragma once

#include "trace/trace.h"

#include <QPointer>

class QWidget;
class QListWidget;

namespace app {

inline constexpr int kLogMaxLines = 501;

// Made once with the main window, hidden at first; the owner deletes it.
QListWidget* CreateLogWindow(QWidget* owner);
// Shows a hidden log window, hides a shown one; nothing without one.
void ToggleLogWindow(QListWidget* log);

// Safe from any thread: the line is handed to the GUI thread, in call order.
// Without a log window (none, or gone by then) the line is dropped. A line
// end at the end of the text is not shown: every line is one row.
void AppendLogLine(const QPointer<QListWidget>& log, const char* text);

// The trace's log-line writer for log: its lines go there while it lives.
trace::LogLineSink LogWindowSink(QListWidget* log);

} // namespace app
