/*
 * Journal prints each line to stdout and, when a path was given, to a log opened for appending,
 * all under one mutex so lines from different threads never interleave. OneLine and EscapedLine
 * prepare outside text for such a line.
 */
#include "tools/device-sim/journal.h"

namespace devicesim {

Journal::Journal(const std::string& logPath) : path_(logPath) {
    if (!path_.empty()) {
        // "a" appends and glibc's "e" sets close-on-exec, so the forked udhcpc does not inherit
        // the log. On failure log_ stays null and Open reports it.
        log_ = std::fopen(path_.c_str(), "ae");
    }
}

Journal::~Journal() {
    if (log_ != nullptr) {
        std::fclose(log_);
    }
}

void Journal::Note(const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (log_ != nullptr) {
        std::fprintf(log_, "%s\n", line.c_str());
        std::fflush(log_);
    }
}

std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab also becomes '?'. Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return line;
}

std::string EscapedLine(const std::string& text, std::size_t limit) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // limit counts input bytes, and escapes lengthen the output: with limit 2, "a\nb" becomes
        // a\n... . A text of exactly limit bytes gets no "...".
        if (i == limit) {
            line += "...";
            break;
        }
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\t':
            line += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                line += "\\x";
                // High nibble first, then low: byte 0x1B becomes \x1b.
                line += kDigits[byte >> 4];
                line += kDigits[byte & 0x0F];
            } else {
                line += c;
            }
        }
    }
    return line;
}

} // namespace devicesim
