#include "trace/trace.h"

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace trace {
namespace {

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            return; // write failures are ignored
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The full file becomes the backup in one rename, so a crash at any moment
// leaves each line in exactly one of the two files (copying, then emptying,
// duplicated them when the process died in between). Where the rename cannot
// be done (the backup on another file system), an atomic copy stands in. The
// folder is not synced: a busy server rotates many times a second, and a sync
// each time would stall its replies for a trace that need not outlive a power loss.
// The old backup goes first: a rename over an existing file makes ext4 allocate
// and start writing the renamed file's data at once, milliseconds a rotation.
// A crash between the two leaves only the lines the rotation drops anyway.
void Rotate(const std::string& from, const std::string& to) {
    ::unlink(to.c_str());
    if (!platform::MoveFileReplacing(from, to, false)) {
        platform::CopyFileAtomically(from, to); // a failed copy is ignored: the file is emptied
    }
}

// The process's one trace: the log-line writer, the file and the lines not
// yet written. Every member is guarded by mutex, so messages never interleave
// and a rotation is never torn.
struct Writer {
    std::mutex mutex;
    std::atomic<LogLineCallback> logLine{nullptr};
    std::string tracePath;
    std::string backupPath;

    // The trace file stays open between messages while the path still names
    // it: before each message the path is looked up again, so a file deleted,
    // moved or replaced meanwhile is let go and opened (or created) anew, as
    // if it had been opened for that message.
    platform::UniqueFd held;
    dev_t heldDevice = 0;
    ino_t heldInode = 0;

    // Lines not yet in the file: their text one after the other, and where each ends.
    std::string pendingText;
    std::vector<std::size_t> pendingEnds;
    int batchDepth = 0;

    // The stamp only changes with the second: a busy server formats it once per second.
    std::time_t stampTime = -1;
    std::string stamp;

    int OpenFile() const;
    void Flush();
    const std::string& Stamp();
};

// Created on first use, freed at exit; TraceInit points it at its file.
Writer& TheWriter() {
    static Writer writer;
    return writer;
}

// The empty trace after a rotation. The rename left no file behind, so none
// is truncated: ext4 writes out a truncated file's data when it is closed,
// which would stall the next rotation. Only after the copy that stands in for
// a failed rename is there something to empty.
int OpenAfterRotation(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int Writer::OpenFile() const {
    if (tracePath.empty()) {
        return -1;
    }
    int fd = ::open(tracePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) {
        // In the state folder all users share, the trace another user started
        // is closed to us: it becomes the previous generation, and ours begins.
        Rotate(tracePath, backupPath);
        return OpenAfterRotation(tracePath);
    }
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size >= kTraceSizeLimit) {
        ::close(fd);
        Rotate(tracePath, backupPath);
        fd = OpenAfterRotation(tracePath);
    }
    return fd;
}

// Writes the pending lines. Before each line the file is treated as if opened
// for it: let go when gone, replaced or at the limit, rotated when opened at
// the limit. The size is only looked up again once our own lines reach the
// limit, so a batch costs one look-up and one write.
void Writer::Flush() {
    std::size_t line = 0;
    std::size_t written = 0; // bytes of pendingText before the current line
    while (line < pendingEnds.size()) {
        struct stat named {};
        if (held && (::stat(tracePath.c_str(), &named) != 0 || named.st_dev != heldDevice ||
                     named.st_ino != heldInode || named.st_size >= kTraceSizeLimit)) {
            held.Reset(); // gone, replaced, or due for rotation
        }
        std::int64_t size = named.st_size;
        if (!held) {
            held.Reset(OpenFile());
            struct stat opened {};
            if (!held || ::fstat(held.Get(), &opened) != 0) {
                held.Reset();
                written = pendingEnds[line++]; // this line is lost, the next tries again
                continue;
            }
            heldDevice = opened.st_dev;
            heldInode = opened.st_ino;
            size = opened.st_size;
        }
        // Every line that starts below the limit goes out in this one write.
        std::size_t end = written;
        do {
            size += static_cast<std::int64_t>(pendingEnds[line] - end);
            end = pendingEnds[line++];
        } while (line < pendingEnds.size() && size < kTraceSizeLimit);
        WriteAll(held.Get(), pendingText.data() + written, end - written); // appends at the end
        written = end;
    }
    pendingText.clear();
    pendingEnds.clear();
}

const std::string& Writer::Stamp() {
    if (const std::time_t now = std::time(nullptr); now != stampTime) {
        std::tm local{};
        localtime_r(&now, &local);
        stamp = FormatStamp(local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
                            local.tm_min, local.tm_sec);
        stampTime = now;
    }
    return stamp;
}

} // namespace

std::string MakeBackupPath(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) {
        return path + ".bak";
    }
    return path.substr(0, dot) + ".bak";
}

std::string FormatStamp(int month, int day, int year, int hour, int minute, int second) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%d %02d:%02d:%02d] ", month, day, year, hour,
                  minute, second);
    return stamp;
}

void TraceInit(LogLineCallback logLine, const std::string& configured) {
    Writer& writer = TheWriter();
    writer.logLine = logLine;
    std::lock_guard lock(writer.mutex);
    writer.Flush(); // lines traced before go where they were meant to
    writer.held.Reset();
    writer.tracePath = configured;
    writer.backupPath = MakeBackupPath(configured);
}

bool TraceEnabled() {
    return true;
}

int TraceMessage(const char* format, ...) {
    char text[kTraceMessageCapacity];
    va_list args;
    va_start(args, format);
    const int wanted = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (wanted < 0) {
        return 0;
    }
    TraceWrite(text);
    return wanted < static_cast<int>(sizeof text) ? wanted : static_cast<int>(sizeof text) - 1;
}

void TraceWrite(const char* text) {
    Writer& writer = TheWriter();
    std::lock_guard lock(writer.mutex);
    if (const LogLineCallback logLine = writer.logLine.load()) {
        logLine(text);
    }
    writer.pendingText.append(writer.Stamp()).append(text);
    // Every file line ends, or the next stamp would run on behind this text.
    if (writer.pendingText.back() != '\n') {
        writer.pendingText.append("\r\n");
    }
    writer.pendingEnds.push_back(writer.pendingText.size());
    if (writer.batchDepth == 0) {
        writer.Flush();
    }
}

Batch::Batch() {
    Writer& writer = TheWriter();
    std::lock_guard lock(writer.mutex);
    ++writer.batchDepth;
}

Batch::~Batch() {
    Writer& writer = TheWriter();
    std::lock_guard lock(writer.mutex);
    if (--writer.batchDepth == 0) {
        writer.Flush();
    }
}

void FlushPending() {
    Writer& writer = TheWriter();
    std::lock_guard lock(writer.mutex);
    writer.Flush();
}

std::string TracePath() {
    Writer& writer = TheWriter();
    std::lock_guard lock(writer.mutex);
    return writer.tracePath;
}

std::string BackupPath() {
    Writer& writer = TheWriter();
    std::lock_guard lock(writer.mutex);
    return writer.backupPath;
}

} // namespace trace
