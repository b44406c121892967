// The settings file dhcpsrv.ini in the state folder: its path and the
// application keys of [General]. Read at the moment of use, written at once.
#pragma once

#include "platform/ini_text.h"
#include "trace/trace.h"

#include <functional>
#include <string>
#include <string_view>

namespace settings {

inline constexpr std::size_t kIniPathCapacity = 280; // bytes, terminator included
inline constexpr const char* kIniFileName = "dhcpsrv.ini";
inline constexpr const char* kGeneral = "General";
inline constexpr const char* kAdapterKey = "ADAPTER";
inline constexpr const char* kLanguageKey = "LANGUAGE";
inline constexpr const char* kLastDeviceKey = "LAST_DEVICE";
inline constexpr const char* kShutDownIncorrectKey = "ShutDownIncorrect";
// Beside the executables of an install: the state folder's absolute path.
inline constexpr const char* kStateFolderFileName = "state-folder";

// Where the settings file (with its lease book and crash flag) and the trace
// live: the folder named on the first line of "state-folder" beside the
// executable when an install put one there (the executable's own folder then
// belongs to root, while the adapter's state is shared by every user and by
// the companions), else the executable's folder (a build, a portable copy).
// "" when neither can be named. Found once.
std::string StateFolder();
// The same, from the executable's folder given: what the marker there names
// when it holds an absolute path, else the folder itself.
std::string StateFolderFor(const std::string& executableFolder);

// Finds the settings file once ("<state folder>/dhcpsrv.ini"); later
// calls do nothing. A path that would not fit 280 bytes leaves it empty
// (readers then see defaults, writers write nothing) and the next call tries again.
void LocateIniFile();
// "<folder>/dhcpsrv.ini", or "" when that would not fit 280 bytes.
std::string ComposeIniPath(const std::string& folder);
// The path, after LocateIniFile; empty when it could not be computed.
std::string IniPath();
// Points the program at another settings file (tests, companions).
void SetIniPath(std::string path);

int ReadIniInt(std::string_view section, std::string_view key, int defaultValue);
std::string ReadIniString(std::string_view section, std::string_view key,
                          std::string_view defaultValue, std::size_t bufferSize);
// Results of writes are ignored by most callers, as they were in the original.
// A write that fails for the file's sake (locked by another process beyond the
// wait, not a regular file, not replaceable) says so in the trace.
bool WriteIniString(std::string_view section, std::string_view key, std::string_view value);

// ADAPTER: the kernel interface index of the adapter cabled to the device, -1 when none is stored.
long ConfiguredAdapter();

// "%ld   ; Do not modify manualy": the form in which ADAPTER and LANGUAGE are stored.
std::string FormatManagedNumber(long value);

// Why the settings file cannot be kept ("" when it can): the program then runs
// on defaults, and says so in the trace.
std::string DescribeAccessProblem();

// [Settings] TraceFile, a file name in the folder of the settings file (the
// state folder), by default "dhcptrc.txt"; "" when there is no folder to put
// it in (the log window still gets every line). A path, a name with a slash,
// "." or "..", an empty name, the settings file's own or one too long for 280
// bytes is refused: the default is used, and refusal says why.
struct TraceFileChoice {
    std::string path;
    std::string refusal; // the trace line for a refused TraceFile, else ""
};
TraceFileChoice ChooseTraceFile();

// Points the trace at the file ChooseTraceFile picks, with logLine as the
// log-line writer; a refusal becomes the first line traced there.
void InitTrace(trace::LogLineSink logLine);

// Reads and rewrites the settings file in one step: no other writer, in this
// process or another, comes between the read and the replace. False when the
// file could not be read or replaced (or has no path), or its lock stayed
// taken by another process beyond a few seconds; the trace says which. edit must not call the
// other functions of this header.
bool EditIni(const std::function<void(platform::IniDocument&)>& edit);

// Empties the document but keeps ShutDownIncorrect ("1" when it was set, else "0").
void KeepOnlyShutdownFlag(platform::IniDocument& document);

} // namespace settings
