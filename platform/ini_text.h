// The INI text model with the Windows private-profile semantics: case-insensitive
// names (ASCII only), first section and first key of a name win, trimmed names
// and values, quotes stripped on reading, leading-number integer reads. Pure
// functions on text, no file I/O, so settings code and tests can work on text in
// memory; platform/profile.h puts files around them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ini {

std::string_view Trim(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);
char LowerAscii(char c);
std::string LowerCopy(std::string_view s);

enum class LineKind { Other, Section, Key };

struct Line {
    std::size_t begin = 0;      // first byte of the line
    std::size_t contentEnd = 0; // end of the text, before the line end
    std::size_t end = 0;        // after the line end (== contentEnd on an unterminated last line)
    LineKind kind = LineKind::Other;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // key value, trimmed, quotes still on
};

// The line starting at pos. A line ends at "\r\n", "\n" or a lone "\r".
Line ReadLine(std::string_view text, std::size_t pos);

// The first section header line at or after pos (a line start); nullopt when
// none follows. Only the lines holding a '[' are looked at, so finding one
// section in a long file costs little more than a memchr.
std::optional<Line> NextSectionLine(std::string_view text, std::size_t pos);

// Calls visit(const Line&) for each line (from the line starting at pos) until
// it returns false. Lines are produced one at a time so millions of tiny lines
// cost no more memory than the text.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit, std::size_t pos = 0) {
    while (pos < text.size()) {
        const Line line = ReadLine(text, pos);
        if (!visit(line)) {
            return;
        }
        pos = line.end;
    }
}

// Where a section and one of its keys sit in the text. Only the first section of
// a name counts, and within it only the first key of a name.
struct Location {
    bool sectionFound = false;
    Line header;
    std::size_t bodyEnd = 0; // start of the next section header, or the end of the text
    bool keyFound = false;
    Line key;
    bool anyKey = false;
    Line lastKey; // last key line of the section: new keys go after it
};
Location Locate(std::string_view text, std::string_view section, std::string_view key);

// One pair of matching quotes around a value is removed.
std::string_view StripQuotes(std::string_view value);

// The leading decimal number of a value with optional sign ("42A" is 42, "+1" is
// 1); 0 without one; wraps at 32 bits.
int LeadingNumber(std::string_view value);

// Names and values that would not read back as written (a line break would even
// plant other keys in the file) are refused by the writers.
bool ValidSectionName(std::string_view section);
bool ValidKeyName(std::string_view key);
bool ValidValue(std::string_view value);

// The value of key in section as a reader sees it (trimmed, quotes stripped),
// pointing into text; nullopt when the key or its section is absent.
std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key);

// Sets key = value. An existing key's line is rewritten (its name keeps its
// spelling and line end); a new key goes after the last key of its section, a
// new section to the end, in the text's own line end convention. False, with
// text untouched, when a name or the value would not read back.
bool SetKey(std::string& text, std::string_view section, std::string_view key,
            std::string_view value);

// Removes the key's line; false when there was no such key.
bool DeleteKey(std::string& text, std::string_view section, std::string_view key);

// Removes the first section of that name with its body up to the next header;
// false when there was no such section.
bool DeleteSection(std::string& text, std::string_view section);

// Section names in text order, each name once (as written, trimmed, without brackets).
std::vector<std::string> ListSections(std::string_view text);

// Key names of the first section of that name in text order, each name once.
std::vector<std::string> ListKeys(std::string_view text, std::string_view section);

} // namespace platform::ini

namespace platform {

// A profile file's text with the read/write/delete semantics of the profile
// functions, for an edit that must read and write as one step (EditProfile).
class IniDocument {
  public:
    IniDocument() = default;
    explicit IniDocument(std::string text) : text_(std::move(text)) {}

    const std::string& Text() const { return text_; }
    // True once a call changed the text or asked for it to be written whole
    // (ReplaceAll); a document only read, or only given failed edits, is not.
    bool Modified() const { return modified_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue, std::size_t bufferSize = 4096) const;
    int ReadInt(std::string_view section, std::string_view key, int defaultValue) const;
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    // True when the text is as asked afterwards (also when there was nothing to delete).
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);
    void ReplaceAll(std::string_view text);
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;

  private:
    std::string text_;
    bool modified_ = false;
};

} // namespace platform
