/*
 * Builds fixed-width text cells for terminal tables and turns adapter facts into short words.
 * PrintableText replaces control characters first, and DisplayWidth and Head then count and cut by
 * UTF-8 lead bytes. Cell and LastCell build on those steps.
 */
#include "app/ctl/table.h"

#include "netprep/adapters.h"

#include <bit>

namespace ctl {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Continuation bytes have the form 10xxxxxx, so counting only the other bytes counts each
// character once, and cutting at a lead byte never splits a character.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

// The first bytes of text that take at most width characters.
std::string_view Head(std::string_view text, std::size_t width) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A cut happens at the lead byte of character number width. For "héllo" with width 2, the
        // cut falls at the first 'l' and "hé" is returned.
        if (!IsContinuationByte(text[at]) && characters++ == width) {
            return text.substr(0, at);
        }
    }
    return text;
}

} // namespace

std::string PrintableText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // U+0080-U+009F (C2 80-C2 9F): a terminal may take U+009B for CSI and
        // U+009D for OSC as it takes ESC [ and ESC ].
        const bool c1Control = byte == 0xC2U && at + 1 < text.size() &&
                               static_cast<unsigned char>(text[at + 1]) < 0xA0U &&
                               IsContinuationByte(text[at + 1]);
        // The two-byte C1 sequence becomes a single '?', so the continuation byte is skipped here.
        if (c1Control) {
            ++at;
        }
        shown += byte < 0x20U || byte == 0x7FU || c1Control ? '?' : text[at];
    }
    return shown;
}

std::size_t DisplayWidth(std::string_view text) {
    std::size_t characters = 0;
    for (const char c : text) {
        characters += IsContinuationByte(c) ? 0 : 1;
    }
    return characters;
}

std::string LastCell(std::string_view text, std::size_t width) {
    const std::string shown = PrintableText(text);
    if (DisplayWidth(shown) <= width) {
        return shown;
    }
    // A zero width leaves no room even for the ellipsis.
    if (width == 0) {
        return {};
    }
    // The ellipsis takes the last column. For "abcdef" with width 4, the result is "abc…".
    return std::string(Head(shown, width - 1)) + std::string(kEllipsis);
}

std::string Cell(std::string_view text, std::size_t width) {
    std::string cell = LastCell(text, width);
    // LastCell returns at most width characters, so this subtraction cannot wrap.
    cell.append(width - DisplayWidth(cell), ' ');
    return cell;
}

const char* LinkWord(const platform::LinkRecord& link) {
    // An administrator's switch-off is reported before whatever the mapped link state says.
    if (!link.adminUp) {
        return "down";
    }
    switch (netprep::MapLinkState(link)) {
    case netprep::LinkState::Up:
        return "up";
    case netprep::LinkState::CableOut:
        return "no-carrier";
    case netprep::LinkState::Dormant:
        return "dormant";
    case netprep::LinkState::Testing:
        return "testing";
    default:
        return "unknown";
    }
}

int PrefixLength(const std::string& mask) {
    const auto bits = platform::ParseIpv4(mask);
    if (!bits) {
        return -1;
    }
    const int ones = std::countl_one(*bits);
    // Only contiguous masks have a prefix length.
    return std::popcount(*bits) == ones ? ones : -1;
}

} // namespace ctl
