#include "dhcpsrv/pools.h"

#include "dhcpsrv/config_file.h"
#include "dhcpsrv/server_events.h"
#include "dhcpsrv/texts.h"
#include "trace/trace.h"

#include <arpa/inet.h>
#include <cstdio>
#include <utility>

namespace dhcpsrv {
namespace {

// Reads an unsigned decimal number at text[pos], advancing pos; nullopt when
// there is no digit. Values past 32 bits saturate.
std::optional<std::uint32_t> Number(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        if (value > 0xFFFFFFFFu) {
            value = 0xFFFFFFFFu;
        }
        ++pos;
    }
    if (pos == start) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Host-order address of a dotted quad, 0 when the text is none.
std::uint32_t HostAddress(std::string_view text) {
    char terminated[kAddressBuffer];
    if (text.empty() || text.size() >= sizeof terminated) {
        return 0;
    }
    text.copy(terminated, text.size());
    terminated[text.size()] = '\0';
    in_addr address{};
    if (::inet_aton(terminated, &address) == 0) {
        return 0;
    }
    return ntohl(address.s_addr);
}

std::uint32_t LeaseEndValue(std::string_view text) {
    std::size_t pos = 0;
    return Number(text, pos).value_or(0);
}

} // namespace

std::optional<Pool> ParsePool(const std::string& text) {
    Pool pool;
    unsigned* const parts[] = {&pool.w, &pool.x, &pool.y, &pool.first, &pool.last};
    const char separators[] = {'.', '.', '.', '-'};
    std::size_t pos = 0;
    bool ok = true;
    for (std::size_t i = 0; i < 5 && ok; ++i) {
        const auto value = Number(text, pos);
        ok = value.has_value();
        if (ok) {
            *parts[i] = *value;
        }
        if (ok && i < 4) {
            ok = pos < text.size() && text[pos] == separators[i];
            ++pos;
        }
    }
    ok = ok && pool.w >= 1 && pool.w <= 255 && pool.x <= 255 && pool.y <= 255 &&
         pool.first <= 255 && pool.last <= 255 && pool.first <= pool.last;
    if (!ok) {
        TRACE_IF_ENABLED(texts::kPoolInvalid, text.c_str());
        return std::nullopt;
    }
    return pool;
}

void ExcludeFromPool(std::uint32_t address, std::vector<std::uint32_t>& candidates,
                     std::size_t& freeCount) {
    // 0 marks an excluded entry, so it is never an address to exclude.
    if (address == 0) {
        return;
    }
    for (std::uint32_t& entry : candidates) {
        if (entry == address) {
            entry = 0;
            --freeCount;
            TRACE_IF_ENABLED(texts::kExcludeFromPool, address >> 24, (address >> 16) & 0xFF,
                             (address >> 8) & 0xFF, address & 0xFF);
            return;
        }
    }
}

int AutoConfigure(std::string& out, const DhcpServer& server, int bindIndex) {
    std::vector<LeaseBookEdit> edits;
    const int result = AutoConfigure(SettingsView::Current(), out, server, bindIndex, edits);
    ApplyLeaseBookEdits(edits);
    return result;
}

int AutoConfigure(const SettingsView& view, std::string& out, const DhcpServer& server,
                  int bindIndex, std::vector<LeaseBookEdit>& edits) {
    int firstPool = 0;
    int lastPool = kMaxBinds - 1;
    if (bindIndex >= 0 && view.ReadInt(kSettings, "AssociateBindsToPools", 0) != 0) {
        firstPool = lastPool = bindIndex;
    }

    std::vector<std::uint32_t> candidates;
    candidates.reserve(256 * static_cast<std::size_t>(lastPool - firstPool + 1));
    // Where the pools lie: an address outside all of them needs no search.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    for (int i = firstPool; i <= lastPool; ++i) {
        const char key[] = {'I', 'P', 'P', 'O', 'O', 'L', '_', static_cast<char>('0' + i), '\0'};
        const std::string value = view.ReadString(kSettings, key, kAddressBuffer);
        if (value.empty()) {
            continue;
        }
        TRACE_IF_ENABLED(texts::kPoolKey, key, value.c_str());
        if (const auto pool = ParsePool(value)) {
            const std::uint32_t stem = (pool->w << 24) | (pool->x << 16) | (pool->y << 8);
            const std::size_t base = candidates.size();
            candidates.resize(base + (pool->last - pool->first + 1)); // filled in one sweep
            for (std::size_t k = 0; base + k < candidates.size(); ++k) {
                candidates[base + k] = stem | (pool->first + static_cast<std::uint32_t>(k));
            }
            spans.emplace_back(stem | pool->first, stem | pool->last);
        }
    }

    std::uint32_t chosen = 0;
    if (!candidates.empty()) {
        const std::uint32_t now = NowSeconds();
        std::size_t freeCount = candidates.size();
        const auto exclude = [&](std::uint32_t address) {
            for (const auto& [low, high] : spans) {
                if (address >= low && address <= high) {
                    ExcludeFromPool(address, candidates, freeCount);
                    return;
                }
            }
        };
        for (int i = 0; i < server.adapterCount && freeCount > 0; ++i) {
            exclude(ntohl(server.adapters[static_cast<std::size_t>(i)]->address));
        }

        std::string recycle;
        std::uint32_t best = 0xFFFFFFFFu;
        view.ForEachSection([&](std::string_view section) {
            if (freeCount == 0) {
                return false;
            }
            const std::string_view autoConfig = view.ReadView(section, "AutoConfig", 2);
            const std::string_view leaseEnd = view.ReadView(section, "LeaseEnd", 80);
            if (!autoConfig.empty() && !leaseEnd.empty()) {
                const std::uint32_t value = LeaseEndValue(leaseEnd);
                if (value < now && value < best) {
                    best = value;
                    recycle = section;
                }
            }
            const std::string_view address = view.ReadView(section, "IPADDR", kAddressBuffer);
            if (!address.empty()) {
                exclude(HostAddress(address));
            }
            return true;
        });

        if (freeCount > 0) {
            for (const std::uint32_t entry : candidates) {
                if (entry != 0) {
                    chosen = entry;
                    break;
                }
            }
        } else if (!recycle.empty()) {
            chosen = HostAddress(view.ReadString(recycle, "IPADDR", kAddressBuffer));
            TRACE_IF_ENABLED(texts::kDeleteAutoConfigClient, recycle.c_str());
            LeaseBookEdit edit;
            edit.kind = LeaseBookEdit::Kind::kDeleteClient;
            edit.clientKey = recycle;
            edits.push_back(std::move(edit));
        }
    }

    if (chosen == 0) {
        TRACE_IF_ENABLED(texts::kAutoConfigPoolEmpty);
        return 0;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", chosen >> 24, (chosen >> 16) & 0xFF,
                  (chosen >> 8) & 0xFF, chosen & 0xFF);
    out = text;
    TRACE_IF_ENABLED(texts::kAutoConfigSucceeded, out.c_str());
    Raise(server.events, ServerEvent::AddressHeld, out);
    return 1;
}

} // namespace dhcpsrv
