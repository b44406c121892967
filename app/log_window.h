// The log window: a separate, resizable list of trace lines without a close
// box, shown and hidden from the Help menu. At most 501 lines, newest selected.
#pragma once

class QWidget;
class QListWidget;

namespace app {

inline constexpr int kLogMaxLines = 501;

// Made once with the main window, hidden at first.
QListWidget* CreateLogWindow(QWidget* owner);
QListWidget* LogWindow();
void ToggleLogWindow();

// Safe from any thread: the line is handed to the GUI thread, in call order.
// Without a log window the line is dropped. A line end at the end of the text
// is not shown: every line is one row.
void AppendLogLine(const char* text);

} // namespace app
