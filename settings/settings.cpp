#include "settings/settings.h"

#include "platform/atomic_file.h"
#include "platform/process_info.h"
#include "platform/profile.h"
#include "trace/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace settings {
namespace {

// Where the process's settings file is: found once, replaced only by tests
// and companions that point the program elsewhere.
struct IniLocation {
    std::mutex mutex;
    std::string path;
};

IniLocation& Location() {
    static IniLocation location;
    return location;
}

constexpr std::size_t kTracePathCapacity = 280;
constexpr const char* kDefaultTraceName = "dhcptrc.txt";

// The trace lines of this module.
constexpr const char* kIniLocked = "Settings file locked by another process: %s";
constexpr const char* kIniNotWritten = "Settings file not written (%s): %s";
constexpr const char* kTraceFileRefused =
    "TraceFile \"%s\" refused: only a file name in the state folder; %s used";

std::string CurrentPath() {
    LocateIniFile();
    return IniPath();
}

bool Traced(const platform::WriteResult& written, const std::string& path) {
    if (written.locked) {
        TRACE_IF_ENABLED(kIniLocked, path.c_str());
    } else if (!written.ok) {
        TRACE_IF_ENABLED(kIniNotWritten, written.reason.c_str(), path.c_str());
    }
    return written.ok;
}

// A plain name of a file in the state folder; the settings file itself is not one.
bool PlainTraceName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name != kIniFileName;
}

} // namespace

std::string StateFolderFor(const std::string& executableFolder) {
    if (executableFolder.empty()) {
        return {};
    }
    std::ifstream marker(executableFolder + "/" + kStateFolderFileName);
    std::string folder;
    if (!marker || !std::getline(marker, folder)) {
        return executableFolder;
    }
    while (!folder.empty() && (folder.back() == '\r' || folder.back() == '/' ||
                               folder.back() == ' ' || folder.back() == '\t')) {
        folder.pop_back();
    }
    // A relative name would depend on the current directory, which the
    // language folders already claim.
    return !folder.empty() && folder.front() == '/' ? folder : executableFolder;
}

std::string StateFolder() {
    static const std::string folder = StateFolderFor(platform::ExecutableDirectory());
    return folder;
}

void LocateIniFile() {
    IniLocation& location = Location();
    std::lock_guard lock(location.mutex);
    if (!location.path.empty()) {
        return;
    }
    location.path = ComposeIniPath(StateFolder());
}

std::string ComposeIniPath(const std::string& folder) {
    if (folder.empty()) {
        return {};
    }
    std::string path = folder + "/" + kIniFileName;
    if (path.size() + 1 > kIniPathCapacity) {
        return {}; // would not fit: run on defaults rather than cut the name short
    }
    return path;
}

std::string IniPath() {
    IniLocation& location = Location();
    std::lock_guard lock(location.mutex);
    return location.path;
}

void SetIniPath(std::string path) {
    IniLocation& location = Location();
    std::lock_guard lock(location.mutex);
    location.path = std::move(path);
}

int ReadIniInt(std::string_view section, std::string_view key, int defaultValue) {
    const std::string path = CurrentPath();
    if (path.empty()) {
        return defaultValue;
    }
    return platform::ReadProfileInt(path, section, key, defaultValue);
}

std::string ReadIniString(std::string_view section, std::string_view key,
                          std::string_view defaultValue, std::size_t bufferSize) {
    const std::string path = CurrentPath();
    if (path.empty()) {
        return std::string(defaultValue.substr(0, bufferSize ? bufferSize - 1 : 0));
    }
    return platform::ReadProfileString(path, section, key, defaultValue, bufferSize);
}

bool WriteIniString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string path = CurrentPath();
    if (path.empty()) {
        return false;
    }
    namespace ini = platform::ini;
    if (!ini::ValidSectionName(section) || !ini::ValidKeyName(key) || !ini::ValidValue(value)) {
        return false; // the caller's text, not the file: nothing to trace
    }
    return Traced(platform::WriteProfileStringWithResult(path, section, key, value), path);
}

std::string DescribeAccessProblem() {
    const std::string path = CurrentPath();
    if (path.empty()) {
        return "the state folder cannot be named within 280 bytes";
    }
    const std::string folder = path.substr(0, path.rfind('/'));
    const auto problem = [](const std::string& what, const std::string& name) {
        return what + " " + name + ": " + std::strerror(errno);
    };
    if (::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_EACCESS) == 0) {
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
            return problem("cannot read", path);
        }
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) {
        return problem("cannot write in", folder);
    }
    return {};
}

long ConfiguredAdapter() {
    return ReadIniInt(kGeneral, kAdapterKey, -1);
}

std::string FormatManagedNumber(long value) {
    return std::to_string(value) + "   ; Do not modify manualy";
}

TraceFileChoice ChooseTraceFile() {
    // The trace lies beside the settings file (which tests and companions may
    // place elsewhere), else in the state folder.
    const std::string ini = CurrentPath();
    const std::string folder = ini.empty() ? StateFolder() : platform::SplitFolderEntry(ini).folder;
    if (folder.empty()) {
        return {};
    }
    TraceFileChoice choice{folder + "/" + kDefaultTraceName, {}};
    // The Trace key can only switch tracing on, and it starts on: it is not read.
    // Read whole ('\n' never is a value), so a long name is refused, not cut short.
    const std::string name = ReadIniString("Settings", "TraceFile", "\n", 4096);
    if (name == "\n") {
        return choice;
    }
    // Whoever may write the settings file must not choose where the trace
    // appends: a path could name any file the technician can write.
    const std::string path = folder + "/" + name;
    if (!PlainTraceName(name) || path.size() + 1 > kTracePathCapacity) {
        char note[kTracePathCapacity + 128];
        std::snprintf(note, sizeof note, kTraceFileRefused, name.c_str(), kDefaultTraceName);
        choice.refusal = note;
        return choice;
    }
    choice.path = path;
    return choice;
}

void InitTrace(trace::LogLineSink logLine) {
    const TraceFileChoice choice = ChooseTraceFile();
    trace::TraceInit(std::move(logLine), choice.path);
    if (!choice.refusal.empty()) {
        trace::TraceWrite(choice.refusal.c_str());
    }
}

bool EditIni(const std::function<void(platform::IniDocument&)>& edit) {
    const std::string path = CurrentPath();
    if (path.empty()) {
        return false;
    }
    return Traced(platform::EditProfileWithResult(path, edit), path);
}

void KeepOnlyShutdownFlag(platform::IniDocument& document) {
    const bool repairPending = document.ReadInt(kGeneral, kShutDownIncorrectKey, 0) != 0;
    document.ReplaceAll(std::string("[") + kGeneral + "]\n" + kShutDownIncorrectKey + "=" +
                        (repairPending ? "1" : "0") + "\n");
}

} // namespace settings
