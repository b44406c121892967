#include "trace/trace.h"

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace trace {
namespace {

// The full file becomes the backup in one rename inside the folder, so a crash
// at any moment leaves each line in exactly one of the two files. The backup
// lies beside the trace (MakeBackupPath changes the name only), so the rename
// cannot cross file systems and needs no copy standing in: a copy followed
// the name wherever it led, and emptying the file after it destroyed what
// another user had linked there. The folder is not synced: a busy server
// rotates many times a second, and a sync each time would stall its replies
// for a trace that need not outlive a power loss.
// The old backup goes first: a rename over an existing file makes ext4 allocate
// and start writing the renamed file's data at once, milliseconds a rotation.
// A crash between the two leaves only the lines the rotation drops anyway.
// Either entry may be a link or anything else someone put there: the unlink
// and the rename act on the entries themselves, never on what a link names.
void Rotate(int folder, const std::string& from, const std::string& to) {
    ::unlinkat(folder, to.c_str(), 0);
    platform::MoveEntryReplacing(folder, from, to);
}

// The trace file name in folder opened for appending, created (shared mode)
// when missing. Never through a link, never a FIFO or device: foreign is set
// when something is at the name that we cannot append to (another user's
// closed file, a link, a folder), which rotation moves out of the way.
platform::UniqueFd OpenForAppend(int folder, const std::string& name, bool& foreign) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    foreign = false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        platform::UniqueFd fd(::openat(folder, name.c_str(), kFlags));
        if (!fd && errno == ENOENT) {
            fd.Reset(
                ::openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, platform::kNewFileMode));
            if (!fd && errno == EEXIST) {
                continue; // another process made it meanwhile: append to theirs
            }
            if (fd) {
                [[maybe_unused]] const int ignored = ::fchmod(fd.Get(), platform::kNewFileMode);
            }
        }
        struct stat info {};
        if (fd && ::fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
            return fd;
        }
        // ELOOP: a link; ENXIO: a FIFO nobody reads; EISDIR; EACCES: not ours.
        foreign = fd.Valid() || errno == EACCES || errno == ELOOP || errno == ENXIO ||
                  errno == EISDIR || errno == EPERM;
        return {};
    }
    return {};
}

// The process's one trace: the log-line writer, the file and the lines not
// yet written. Every member is guarded by mutex, so messages never interleave
// and a rotation is never torn.
struct Writer {
    std::mutex mutex;
    LogLineSink logLine;
    std::string tracePath;
    std::string backupPath;
    // Both lie in one folder, reached through its descriptor by their names.
    std::string folderPath;
    std::string traceName;
    std::string backupName;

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

int Writer::OpenFile() const {
    if (tracePath.empty()) {
        return -1;
    }
    const platform::UniqueFd folder = platform::OpenFolder(folderPath);
    if (!folder) {
        return -1;
    }
    bool foreign = false;
    platform::UniqueFd fd = OpenForAppend(folder.Get(), traceName, foreign);
    if (!fd && foreign) {
        // In the state folder all users share, a trace another user started is
        // closed to us, and whatever else is at the name is none of ours: it
        // becomes the previous generation, and ours begins.
        Rotate(folder.Get(), traceName, backupName);
        return OpenForAppend(folder.Get(), traceName, foreign).Release();
    }
    struct stat info {};
    if (fd && ::fstat(fd.Get(), &info) == 0 && info.st_size >= kTraceSizeLimit) {
        fd.Reset();
        // The rename left no file behind, so none is truncated: ext4 writes out a
        // truncated file's data when it is closed, which would stall the next rotation.
        Rotate(folder.Get(), traceName, backupName);
        fd = OpenForAppend(folder.Get(), traceName, foreign);
    }
    return fd.Release();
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
        if (held && (::lstat(tracePath.c_str(), &named) != 0 || named.st_dev != heldDevice ||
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
        // Appends at the end; a failed write loses its lines, as the trace never stops the caller.
        platform::WriteAll(held.Get(),
                           std::string_view(pendingText).substr(written, end - written));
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
    // Only the name's own dot: the backup lies beside the trace, in the same folder.
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path + ".bak";
    }
    return path.substr(0, dot) + ".bak";
}

namespace {

std::string EscapeControls(std::string_view text) {
    // The line end the message brings is the writer's business; every other
    // control character (but the tab some fixed texts begin with) is shown.
    std::string_view end;
    if (text.ends_with("\r\n")) {
        end = text.substr(text.size() - 2);
    } else if (text.ends_with('\n')) {
        end = text.substr(text.size() - 1);
    }
    const std::string_view body = text.substr(0, text.size() - end.size());
    const auto control = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
    };
    std::string shown;
    shown.reserve(text.size());
    for (const char c : body) {
        if (control(c)) {
            constexpr char kHex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            shown.append("\\x").push_back(kHex[byte >> 4]);
            shown.push_back(kHex[byte & 0xF]);
        } else {
            shown.push_back(c);
        }
    }
    return shown.append(end);
}

} // namespace

std::string FormatStamp(int month, int day, int year, int hour, int minute, int second) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%d %02d:%02d:%02d] ", month, day, year, hour,
                  minute, second);
    return stamp;
}

void TraceInit(LogLineSink logLine, const std::string& configured) {
    Writer& writer = TheWriter();
    LogLineSink replaced; // let go after the lock: what it holds may be freed then
    std::lock_guard lock(writer.mutex);
    replaced = std::exchange(writer.logLine, std::move(logLine));
    writer.Flush(); // lines traced before go where they were meant to
    writer.held.Reset();
    writer.tracePath = configured;
    writer.backupPath = MakeBackupPath(configured);
    const platform::FolderEntry trace = platform::SplitFolderEntry(configured);
    writer.folderPath = trace.folder;
    writer.traceName = trace.name;
    writer.backupName = platform::SplitFolderEntry(writer.backupPath).name;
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

void TraceWrite(const char* message) {
    // Texts from requests, devices and the settings file reach the trace inside
    // messages: one message stays one line, in the file and in the log.
    const std::string escaped = EscapeControls(message);
    const char* text = escaped.c_str();
    Writer& writer = TheWriter();
    std::lock_guard lock(writer.mutex);
    if (writer.logLine) {
        writer.logLine(text);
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
