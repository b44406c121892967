// zelkorctl's text tables: cells cut to a width counted in characters (not
// bytes), with control characters from the network made harmless, and the
// adapter facts shown the way ip and nmcli users read them.
#pragma once

#include "platform/netif.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ctl {

// The text as one harmless line: control characters, C0, DEL and C1 in UTF-8
// (escape sequences a device could send to the terminal), become '?'.
std::string PrintableText(std::string_view text);
// Characters on screen of UTF-8 text (continuation bytes do not count).
std::size_t DisplayWidth(std::string_view text);
// The printable text padded to width; longer text is cut and ends with "…".
std::string Cell(std::string_view text, std::size_t width);
// The printable text cut to width (ending with "…" when cut), not padded:
// for the last column, which must not leave trailing blanks.
std::string LastCell(std::string_view text, std::size_t width);

// The link as one word: "down" (switched off by the administrator),
// "no-carrier", "up", "dormant", "testing" or "unknown".
const char* LinkWord(const platform::LinkRecord& link);
// The prefix length of a dotted mask ("255.255.0.0" -> 16); -1 when it is
// no mask.
int PrefixLength(const std::string& mask);

} // namespace ctl
