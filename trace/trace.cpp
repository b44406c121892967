#include "trace/trace.h"

#include "platform/atomic_file.h"

#include <atomic>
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

std::mutex traceMutex; // one message at a time: no interleaving, no torn rotation
std::atomic<LogLineCallback> logLineCallback{nullptr};
std::string tracePath;
std::string backupPath;

// The trace file stays open between messages while the path still names it:
// before each message the path is looked up again, so a file deleted, moved
// or replaced meanwhile is let go and opened (or created) anew, as if it had
// been opened for that message.
int heldFd = -1;
dev_t heldDevice = 0;
ino_t heldInode = 0;

void LetGo() {
    if (heldFd >= 0) {
        ::close(heldFd);
    }
    heldFd = -1;
}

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
// be done (the backup on another file system), an atomic copy stands in.
void Rotate(const std::string& from, const std::string& to) {
    if (!platform::MoveFileReplacing(from, to)) {
        platform::CopyFileAtomically(from, to); // a failed copy is ignored: the file is emptied
    }
}

int OpenTraceFileLocked() {
    if (tracePath.empty()) {
        return -1;
    }
    int fd = ::open(tracePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size >= kTraceSizeLimit) {
        ::close(fd);
        Rotate(tracePath, backupPath);
        fd = ::open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    }
    return fd;
}

// Lines not yet in the file: their text one after the other, and where each ends.
std::string pendingText;
std::vector<std::size_t> pendingEnds;
int batchDepth = 0;

// Writes the pending lines. Before each line the file is treated as if opened
// for it: let go when gone, replaced or at the limit, rotated when opened at
// the limit. The size is only looked up again once our own lines reach the
// limit, so a batch costs one look-up and one write.
void FlushLocked() {
    std::size_t line = 0;
    std::size_t written = 0; // bytes of pendingText before the current line
    while (line < pendingEnds.size()) {
        struct stat named {};
        if (heldFd >= 0 && (::stat(tracePath.c_str(), &named) != 0 || named.st_dev != heldDevice ||
                            named.st_ino != heldInode || named.st_size >= kTraceSizeLimit)) {
            LetGo(); // gone, replaced, or due for rotation
        }
        std::int64_t size = named.st_size;
        if (heldFd < 0) {
            heldFd = OpenTraceFileLocked();
            struct stat opened {};
            if (heldFd < 0 || ::fstat(heldFd, &opened) != 0) {
                LetGo();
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
        WriteAll(heldFd, pendingText.data() + written, end - written); // appends at the end
        written = end;
    }
    pendingText.clear();
    pendingEnds.clear();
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
    logLineCallback = logLine;
    std::lock_guard lock(traceMutex);
    FlushLocked(); // lines traced before go where they were meant to
    LetGo();
    tracePath = configured;
    backupPath = MakeBackupPath(configured);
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
    std::lock_guard lock(traceMutex);
    if (const LogLineCallback logLine = logLineCallback.load()) {
        logLine(text);
    }
    // The stamp only changes with the second: a busy server formats it once per second.
    static std::time_t stampTime = -1;
    static std::string stamp;
    if (const std::time_t now = std::time(nullptr); now != stampTime) {
        std::tm local{};
        localtime_r(&now, &local);
        stamp = FormatStamp(local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
                            local.tm_min, local.tm_sec);
        stampTime = now;
    }
    pendingText.append(stamp).append(text);
    // Every file line ends, or the next stamp would run on behind this text.
    if (pendingText.back() != '\n') {
        pendingText.append("\r\n");
    }
    pendingEnds.push_back(pendingText.size());
    if (batchDepth == 0) {
        FlushLocked();
    }
}

Batch::Batch() {
    std::lock_guard lock(traceMutex);
    ++batchDepth;
}

Batch::~Batch() {
    std::lock_guard lock(traceMutex);
    if (--batchDepth == 0) {
        FlushLocked();
    }
}

int OpenTraceFile() {
    std::lock_guard lock(traceMutex);
    FlushLocked();
    return OpenTraceFileLocked();
}

std::string TracePath() {
    std::lock_guard lock(traceMutex);
    return tracePath;
}

std::string BackupPath() {
    std::lock_guard lock(traceMutex);
    return backupPath;
}

} // namespace trace
