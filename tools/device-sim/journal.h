// One line per happening, on stdout (flushed at once, so a test reading the
// pipe sees it) and appended to the log file when there is one. Safe to call
// from the web server's threads.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace devicesim {

class Journal {
  public:
    // An empty path: stdout only. Open() tells whether the log could be opened.
    explicit Journal(const std::string& logPath);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    bool Open() const { return path_.empty() || log_ != nullptr; }
    void Note(const std::string& line);

  private:
    std::mutex mutex_;
    std::string path_;
    std::FILE* log_ = nullptr;
};

// Text from the wire or a client made safe for one line: control characters
// become '?', so nobody can forge a line of their own.
std::string OneLine(const std::string& text);

// Text a client chose (a prompt's answer, a login name) for one line, kept
// readable and unambiguous: backslash, CR, LF and tab as \\ \r \n \t, other
// control bytes as \xNN; at most limit bytes of the text, then "...".
std::string EscapedLine(const std::string& text, std::size_t limit = 200);

} // namespace devicesim
