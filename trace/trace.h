// The trace shared by the DHCP server and the network utilities: each message
// goes to the log window and, behind a time stamp, to a trace file that is
// rotated into one ".bak" generation at 128000 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace trace {

// Gets each message as traced (no stamp, escaped), one at a time in trace
// order, on the thread that traced it; it must not trace itself.
using LogLineSink = std::function<void(const char* text)>;

inline constexpr std::int64_t kTraceSizeLimit = 128000;
inline constexpr std::size_t kTraceMessageCapacity = 516; // bytes, terminator included

// Installs the log-line writer (empty for none) and sets the trace file's path
// ("" for no file); the backup path follows from it. Both are reached through
// their folder by name: a link, FIFO or anything but a regular file at either
// name is never written through, but rotated out of the way like a trace
// another user started.
void TraceInit(LogLineSink logLine, const std::string& tracePath);

// Tracing is always on; callers still ask, as the original did.
bool TraceEnabled();

// printf-style; the result is cut at 515 bytes. Returns the length written.
int TraceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One message to the log window and the trace file. Serialised across threads.
// In the file, a message that does not end in '\n' gets "\r\n" after it.
// Control characters other than the message's final line end and tabs reach
// both as "\xNN", so text from a request, a device or the settings file
// cannot split a message into lines of its own making.
void TraceWrite(const char* text);

// The paths TraceInit chose (empty before).
std::string TracePath();
std::string BackupPath();

// ".bak" in place of everything from the file name's last '.', or appended
// when the name has none: the backup always lies beside the trace.
std::string MakeBackupPath(const std::string& tracePath);

// While a batch is open, trace-file lines (of any thread) are kept in memory,
// in order, and written when the last batch closes: one look-up and one write
// for all the messages of a request in place of one each. The log window
// still gets every message at once; rotation still happens before the line
// that finds the file at the limit.
class Batch {
  public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
};

// Writes the lines open batches hold now, in one write: for a caller that
// must not let the file fall behind what it is about to do (a reply going out).
void FlushPending();

// "[MM/DD/YYYY hh:mm:ss] " for a local time.
std::string FormatStamp(int month, int day, int year, int hour, int minute, int second);

} // namespace trace

// Formats and writes a message only while tracing is on, as every caller asks first.
#define TRACE_IF_ENABLED(...)                                                                      \
    do {                                                                                           \
        if (trace::TraceEnabled())                                                                 \
            trace::TraceMessage(__VA_ARGS__);                                                      \
    } while (false)
