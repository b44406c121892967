/*
 * Tests the log window helpers. CreateLogWindow makes a hidden top-level list, owned by a widget
 * and without a close button. AppendLogLine adds one row per line, trims the line end, keeps the
 * newest 501 rows and selects the last. ToggleLogWindow shows and hides the window. LogWindowSink
 * lets worker threads write lines, which reach the list in order once the GUI thread handles
 * events, and lines for a deleted window are dropped.
 */
#include "app/log_window.h"

#include <QApplication>
#include <QListWidget>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogWindow, KeepsTheNewest501LinesWithTheLastSelected) {
    QWidget owner;
    QListWidget* log = app::CreateLogWindow(&owner);
    EXPECT_FALSE(log->isVisible());
    EXPECT_TRUE(log->isWindow());
    EXPECT_FALSE(log->windowFlags() & Qt::WindowCloseButtonHint);
    for (int i = 0; i < 600; ++i)
        app::AppendLogLine(log, ("line " + std::to_string(i)).c_str());
    EXPECT_EQ(log->count(), 501);
    EXPECT_EQ(log->item(0)->text(), "line 99");
    EXPECT_EQ(log->currentRow(), 500);
    EXPECT_EQ(log->currentItem()->text(), "line 599");

    app::ToggleLogWindow(log);
    EXPECT_TRUE(log->isVisible());
    app::ToggleLogWindow(log);
    EXPECT_FALSE(log->isVisible());
}

// Through the trace's sink, as workers write: in order, on the GUI thread.
TEST(LogWindow, LinesFromOtherThreadsArriveInOrder) {
    QWidget owner;
    QListWidget* log = app::CreateLogWindow(&owner);
    const trace::LogLineSink sink = app::LogWindowSink(log);
    std::thread worker([&sink] {
        for (int i = 0; i < 50; ++i)
            sink(("worker " + std::to_string(i)).c_str());
    });
    worker.join();
    // The worker's lines are posted to the GUI thread, so the list fills only once events are
    // processed.
    QCoreApplication::processEvents();
    ASSERT_EQ(log->count(), 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(log->item(i)->text().toStdString(), "worker " + std::to_string(i));
}

TEST(LogWindow, EveryLineIsOneRowWhateverItsLineEnd) {
    QWidget owner;
    QListWidget* log = app::CreateLogWindow(&owner);
    // CRLF, LF and a lone CR are all trimmed; the empty line and a bare CRLF each become an empty
    // row, and every row is as tall as row 0.
    for (const char* text : {"Configure ini file", "Release 169.254.1.2\r\n", "Adapter 3 found\n",
                             "ends in CR\r", "", "\r\n"})
        app::AppendLogLine(log, text);
    ASSERT_EQ(log->count(), 6);
    const std::vector<std::string> shown = {
        "Configure ini file", "Release 169.254.1.2", "Adapter 3 found", "ends in CR", "", ""};
    const int rowHeight = log->sizeHintForRow(0);
    for (int row = 0; row < log->count(); ++row) {
        EXPECT_EQ(log->item(row)->text().toStdString(), shown[row]);
        EXPECT_EQ(log->sizeHintForRow(row), rowHeight) << shown[row]; // one row high
    }
}

// A line still on its way when the window goes is dropped, not shown in freed memory.
TEST(LogWindow, ALineForAWindowGoneIsDropped) {
    auto owner = std::make_unique<QWidget>();
    const trace::LogLineSink sink = app::LogWindowSink(app::CreateLogWindow(owner.get()));
    std::thread([&sink] { sink("late"); }).join();
    // Deleting the owner deletes the log window, so the queued "late" line and the later "after"
    // call reach no window. The test has no expectations and passes when both complete.
    owner.reset();
    QCoreApplication::processEvents();
    sink("after");
}

} // namespace
