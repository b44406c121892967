/*
 * Parses and edits INI text held as one string, keeping every byte an edit does not touch.
 * ReadLine classifies a line as blank or comment, section header or key; NextSectionLine jumps
 * between headers, and Locate uses both (and ForEachLine) to find a section, its key and where its
 * body ends. SetKey, DeleteKey and DeleteSection then splice the text at those offsets. Names
 * match case-insensitively in ASCII and the first of a repeated section or key wins. IniDocument
 * wraps one text and a modified flag over these functions.
 */
#include "platform/ini_text.h"

#include <cstdint>
#include <unordered_set>
#include <utility>

namespace platform::ini {
namespace {

// A fixed set, the same as isspace in the C locale, so the process's locale never changes parsing.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
    return s.substr(i);
}

// New lines follow the text's own convention so an edited CRLF file stays CRLF.
std::string_view LineEndOf(std::string_view text) {
    const std::size_t lf = text.find('\n');
    // Only the first line break decides: "a=1\r\nb=2" gives "\r\n", and text without any '\n' gets
    // "\n".
    if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') {
        return "\r\n";
    }
    return "\n";
}

// The first '\r' or '\n' from pos on (npos when none). find_first_of would
// look the pair up for every byte of the text.
std::size_t LineBreak(std::string_view text, std::size_t pos) {
    for (; pos < text.size(); ++pos) {
        if (text[pos] == '\n' || text[pos] == '\r') {
            return pos;
        }
    }
    return std::string_view::npos;
}

// Where the next line starts after the line break at `at` ("\r\n" is one).
std::size_t AfterLineBreak(std::string_view text, std::size_t at) {
    // For "a\r\nb" and at 1 the next line starts at 3; a lone '\r' is a break by itself.
    return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
}

bool EndsWithLineEnd(std::string_view text) {
    // Empty text counts as ended, so a section added to it starts at offset 0 with no blank line
    // before it.
    return text.empty() || text.back() == '\n' || text.back() == '\r';
}

} // namespace

std::string_view Trim(std::string_view s) {
    s = TrimLeft(s);
    std::size_t n = s.size();
    while (n > 0 && IsSpace(s[n - 1])) {
        --n;
    }
    return s.substr(0, n);
}

// Names are compared in ASCII only; other bytes must match exactly.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = LowerAscii(c);
    }
    return out;
}

// begin and end span the whole line with its break, contentEnd stops before the break; a last line
// without a break has both at the text's end. The names and values are views into text and hold
// only while it is unchanged.
Line ReadLine(std::string_view text, std::size_t pos) {
    Line line;
    line.begin = pos;
    const std::size_t stop = LineBreak(text, pos);
    if (stop == std::string_view::npos) {
        line.contentEnd = line.end = text.size();
    } else {
        line.contentEnd = stop;
        line.end = AfterLineBreak(text, stop);
    }
    const std::string_view content =
        TrimLeft(text.substr(line.begin, line.contentEnd - line.begin));
    // A blank line or one whose first non-blank character is ';' keeps its default kind and no
    // name.
    if (content.empty() || content.front() == ';') {
        return line;
    }
    if (content.front() == '[') {
        const std::string_view inner = content.substr(1);
        line.kind = LineKind::Section;
        // The name ends at the first ']' or, without one, at the line end: "  [Net] ; x" gives
        // "Net".
        line.name = Trim(inner.substr(0, inner.find(']')));
        return line;
    }
    // The first '=' splits, so "a=b=c" is key "a" with value "b=c"; a line without '=' keeps its
    // default kind.
    const std::size_t eq = content.find('=');
    if (eq != std::string_view::npos) {
        line.kind = LineKind::Key;
        line.name = Trim(content.substr(0, eq));
        line.value = Trim(content.substr(eq + 1));
    }
    return line;
}

std::optional<Line> NextSectionLine(std::string_view text, std::size_t pos) {
    for (;;) {
        // Jumps from one '[' to the next instead of reading every line of a long section.
        const std::size_t bracket = text.find('[', pos);
        if (bracket == std::string_view::npos) {
            return std::nullopt;
        }
        // A header's bracket is the first character of its line but for blanks.
        std::size_t start = bracket;
        // Walks back over blanks on the same line only, to see whether the bracket opens it.
        while (start > pos && text[start - 1] != '\n' && text[start - 1] != '\r' &&
               IsSpace(text[start - 1])) {
            --start;
        }
        // pos is always a line start here, so reaching it means nothing but blanks came before the
        // bracket.
        if (start == pos || text[start - 1] == '\n' || text[start - 1] == '\r') {
            return ReadLine(text, start);
        }
        // Not a header: no later bracket on this line is one either.
        const std::size_t lineBreak = LineBreak(text, bracket);
        if (lineBreak == std::string_view::npos) {
            return std::nullopt;
        }
        pos = AfterLineBreak(text, lineBreak);
    }
}

// The first pass finds the first header matching section; the second walks that section's lines
// from the header's end to collect keys, stopping at the next header. With no such section it
// returns with sectionFound false and bodyEnd at the text's end.
Location Locate(std::string_view text, std::string_view section, std::string_view key) {
    section = Trim(section);
    key = Trim(key);
    Location loc;
    loc.bodyEnd = text.size();
    // The loop ends at the first match, so later copies of a repeated section are never read or
    // changed.
    for (std::size_t pos = 0; !loc.sectionFound;) {
        const std::optional<Line> header = NextSectionLine(text, pos);
        if (!header) {
            return loc;
        }
        if (EqualNoCase(header->name, section)) {
            loc.sectionFound = true;
            loc.header = *header;
        }
        pos = header->end;
    }
    ForEachLine(
        text,
        [&](const Line& line) {
            if (line.kind == LineKind::Section) {
                // The next header ends the body, and the false return stops the walk there.
                loc.bodyEnd = line.begin;
                return false;
            }
            if (line.kind == LineKind::Key) {
                loc.anyKey = true;
                // The last key line of the section is where SetKey appends a new key.
                loc.lastKey = line;
                if (!loc.keyFound && EqualNoCase(line.name, key)) {
                    loc.keyFound = true;
                    loc.key = line;
                }
            }
            return true;
        },
        loc.header.end);
    return loc;
}

// Only a matching pair is removed: "'a\"" stays as it is, and a lone quote survives.
std::string_view StripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Reads a sign and digits from the start only: "-12abc" gives -12, "abc" and "+" give 0.
int LeadingNumber(std::string_view value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    // An unsigned accumulator wraps on overflow instead of being undefined.
    std::uint32_t number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10u + static_cast<std::uint32_t>(value[i] - '0');
    }
    if (negative) {
        number = 0u - number;
    }
    return static_cast<int>(number);
}

bool ValidSectionName(std::string_view section) {
    section = Trim(section);
    // ']' is refused because ReadLine ends a header's name at the first one.
    return !section.empty() && section.find_first_of("\r\n]") == std::string_view::npos;
}

bool ValidKeyName(std::string_view key) {
    key = Trim(key);
    // A key starting with '[' or ';' would read back as a header or comment, and one holding '='
    // would split at the wrong place.
    return !key.empty() && key.front() != '[' && key.front() != ';' &&
           key.find_first_of("\r\n=") == std::string_view::npos;
}

bool ValidValue(std::string_view value) {
    return value.find_first_of("\r\n") == std::string_view::npos;
}

std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
    const Location loc = Locate(text, section, key);
    if (!loc.keyFound) {
        return std::nullopt;
    }
    return StripQuotes(loc.key.value);
}

bool SetKey(std::string& old, std::string_view section, std::string_view key,
            std::string_view value) {
    if (!ValidSectionName(section) || !ValidKeyName(key) || !ValidValue(value)) {
        return false;
    }
    section = Trim(section);
    key = Trim(key);
    const std::string_view lineEnd = LineEndOf(old);
    const Location loc = Locate(old, section, key);

    std::string text;
    if (loc.keyFound) {
        // Only the key's own line changes; its name stays as the text spells it.
        text.reserve(old.size() + value.size() + key.size() + 1);
        text.append(old, 0, loc.key.begin);
        text.append(loc.key.name).append("=").append(value);
        text.append(old, loc.key.contentEnd);
    } else if (loc.sectionFound) {
        // The new key goes after the section's last key, or right after the header when it has
        // none: "[s]\na=1\n\n[t]" with b=2 becomes "[s]\na=1\nb=2\n\n[t]".
        const Line& after = loc.anyKey ? loc.lastKey : loc.header;
        text.reserve(old.size() + key.size() + value.size() + 6);
        text.append(old, 0, after.end);
        // end equals contentEnd only for a last line with no break, which needs one before the new
        // key.
        if (after.end == after.contentEnd) {
            text.append(lineEnd); // the text ended without a line end
        }
        text.append(key).append("=").append(value).append(lineEnd);
        text.append(old, after.end);
    } else {
        // A missing section is appended at the end of the text with its key.
        text.reserve(old.size() + section.size() + key.size() + value.size() + 10);
        text.append(old);
        if (!EndsWithLineEnd(old)) {
            text.append(lineEnd);
        }
        text.append("[").append(section).append("]").append(lineEnd);
        text.append(key).append("=").append(value).append(lineEnd);
    }
    old = std::move(text);
    return true;
}

bool DeleteKey(std::string& text, std::string_view section, std::string_view key) {
    const Location loc = Locate(text, section, key);
    if (!loc.keyFound) {
        return false;
    }
    // The whole line, break included, is removed; only the first matching key in the section goes.
    text.erase(loc.key.begin, loc.key.end - loc.key.begin);
    return true;
}

bool DeleteSection(std::string& text, std::string_view section) {
    const Location loc = Locate(text, section, {});
    if (!loc.sectionFound) {
        return false;
    }
    // Removes from the header to the next header or the end, so comments and blank lines just
    // before the next header go too.
    text.erase(loc.header.begin, loc.bodyEnd - loc.header.begin);
    return true;
}

// Listings give each name once: a repeated section or key can never be reached
// by a read, so listing it again would only make callers visit the first twice.
std::vector<std::string> ListSections(std::string_view text) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    ForEachLine(text, [&](const Line& line) {
        // Compared lower-cased, so "[Net]" and "[NET]" list once, spelled as first seen; "[]" is
        // skipped.
        if (line.kind == LineKind::Section && !line.name.empty() &&
            seen.insert(LowerCopy(line.name)).second) {
            names.emplace_back(line.name);
        }
        return true;
    });
    return names;
}

std::vector<std::string> ListKeys(std::string_view text, std::string_view section) {
    std::vector<std::string> names;
    section = Trim(section);
    std::unordered_set<std::string> seen;
    bool inSection = false;
    ForEachLine(text, [&](const Line& line) {
        if (line.kind == LineKind::Section) {
            // Stops at the next header after the matching one, so a repeated section's later keys
            // are not listed, as Locate never reads them.
            if (inSection) {
                return false;
            }
            inSection = EqualNoCase(line.name, section);
        } else if (inSection && line.kind == LineKind::Key && !line.name.empty() &&
                   seen.insert(LowerCopy(line.name)).second) {
            names.emplace_back(line.name);
        }
        return true;
    });
    return names;
}

} // namespace platform::ini

namespace platform {

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t bufferSize) const {
    // bufferSize counts a terminating zero as a C buffer would: at most bufferSize - 1 characters
    // return, so 4 and "hello" give "hel"; the default is cut the same way.
    if (bufferSize == 0) {
        return {};
    }
    const auto value = ini::FindValue(text_, section, key);
    const std::string_view result = value ? *value : defaultValue;
    return std::string(result.substr(0, bufferSize - 1));
}

int IniDocument::ReadInt(std::string_view section, std::string_view key, int defaultValue) const {
    const auto value = ini::FindValue(text_, section, key);
    // A value found without digits gives 0, not the default.
    return value ? ini::LeadingNumber(*value) : defaultValue;
}

bool IniDocument::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
    // A rejected name or value leaves both the text and modified_ unchanged.
    if (!ini::SetKey(text_, section, key, value)) {
        return false;
    }
    modified_ = true;
    return true;
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
    // modified_ is set only when something was removed.
    if (ini::DeleteKey(text_, section, key)) {
        modified_ = true;
    }
    return true;
}

bool IniDocument::DeleteSection(std::string_view section) {
    if (ini::DeleteSection(text_, section)) {
        modified_ = true;
    }
    return true;
}

void IniDocument::ReplaceAll(std::string_view text) {
    // Marks the document modified even when the new text equals the old.
    text_.assign(text);
    modified_ = true;
}

std::vector<std::string> IniDocument::Sections() const {
    return ini::ListSections(text_);
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
    return ini::ListKeys(text_, section);
}

} // namespace platform
