/*
 * Picks an address for a client the settings do not name, from the IPPOOL_n pools in the settings.
 * ReadPools turns each valid pool text into a span of host-order addresses and counts its
 * candidates. FindHoldings then takes out each adapter address and each client section's IPADDR
 * that falls in a pool. It also notes the auto-configured client whose lease ended longest ago.
 * AutoConfigure takes the first free address in pool order; with nothing free, it takes the
 * recycled client's address and queues that client's deletion in edits. All address arithmetic
 * here is in host order, and dotted text is produced only at the end.
 */
#include "dhcpsrv/pools.h"

#include "dhcpsrv/config_file.h"
#include "dhcpsrv/server_events.h"
#include "dhcpsrv/texts.h"
#include "trace/trace.h"

#include <arpa/inet.h>
#include <cstdio>
#include <unordered_set>
#include <utility>

namespace dhcpsrv {
namespace {

// Reads an unsigned decimal number at text[pos], advancing pos; nullopt when
// there is no digit. Values past 32 bits saturate.
std::optional<std::uint32_t> Number(std::string_view text, std::size_t& pos) {
    // Example: "4294967296" reaches 2^32 on its last digit and stays at 0xFFFFFFFF, which
    // ParsePool then rejects as above 255.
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
    // inet_aton needs a terminated string and a string_view has none, so the text is copied into a
    // local buffer; text too long for it counts as no address.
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
    // inet_aton yields network order, while pools compare in host order, so it is swapped here.
    return ntohl(address.s_addr);
}

std::uint32_t LeaseEndValue(std::string_view text) {
    std::size_t pos = 0;
    // A lease end without a leading number reads as 0, which ranks as the oldest end of all.
    return Number(text, pos).value_or(0);
}

// The pools' addresses in order, as spans. Pools may overlap: an address
// held by a client or the server is taken out of every pool it is in, so it
// is never offered to a second client.
struct PoolSpans {
    // Closed ranges [first, last] in host order, one per valid pool, in the order IPPOOL_0 upward.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    std::size_t candidates = 0; // one per address per pool it is in

    std::size_t Holding(std::uint32_t address) const {
        std::size_t n = 0;
        for (const auto& [first, last] : spans) {
            n += address >= first && address <= last ? 1 : 0;
        }
        return n;
    }
};

PoolSpans ReadPools(const SettingsView& view, int bindIndex) {
    int firstPool = 0;
    int lastPool = kMaxBinds - 1;
    // With AssociateBindsToPools set, a request that came in through bind n reads only IPPOOL_n; a
    // bindIndex below 0 reads all pools.
    if (bindIndex >= 0 && view.ReadInt(kSettings, "AssociateBindsToPools", 0) != 0) {
        firstPool = lastPool = bindIndex;
    }
    PoolSpans pools;
    for (int i = firstPool; i <= lastPool; ++i) {
        // The single character '0' + i names the key only while i runs from 0 to 9.
        const char key[] = {'I', 'P', 'P', 'O', 'O', 'L', '_', static_cast<char>('0' + i), '\0'};
        const std::string value = view.ReadString(kSettings, key, kAddressBuffer);
        if (value.empty()) {
            continue;
        }
        TRACE_IF_ENABLED(texts::kPoolKey, key, value.c_str());
        if (const auto pool = ParsePool(value)) {
            const std::uint32_t stem = (pool->w << 24) | (pool->x << 16) | (pool->y << 8);
            pools.spans.emplace_back(stem | pool->first, stem | pool->last);
            pools.candidates += pool->last - pool->first + 1;
        }
    }
    return pools;
}

// What the server and the lease book hold of the pools' addresses.
struct Holdings {
    std::size_t freeCount = 0;
    std::unordered_set<std::uint32_t> excluded;
    std::string recycle; // the auto-configured client whose lease ended longest ago
};

Holdings FindHoldings(const SettingsView& view, const DhcpServer& server, const PoolSpans& pools,
                      std::uint32_t now) {
    Holdings held;
    held.freeCount = pools.candidates;
    const auto exclude = [&](std::uint32_t address) {
        const std::size_t inPools = pools.Holding(address);
        // An address is counted off only the first time it is seen, so a duplicate IPADDR, or an
        // adapter address also given to a client, lowers freeCount once, by the number of pools
        // holding it.
        if (inPools == 0 || !held.excluded.insert(address).second) {
            return;
        }
        held.freeCount -= inPools;
        TRACE_IF_ENABLED(texts::kExcludeFromPool, address >> 24, (address >> 16) & 0xFF,
                         (address >> 8) & 0xFF, address & 0xFF);
    };
    for (std::size_t i = 0; i < server.adapters.size() && held.freeCount > 0; ++i) {
        // Adapter addresses are network order and are swapped to host order before the pool test.
        exclude(ntohl(server.adapters[i]->address));
    }
    std::uint32_t best = 0xFFFFFFFFu;
    // Returning false ends the walk once no candidate is left, so later sections are read neither
    // for exclusion nor as recycle candidates.
    view.ForEachSection([&](std::string_view section) {
        if (held.freeCount == 0) {
            return false;
        }
        const SettingsView::Section keys = view.FindSection(section);
        const std::string_view autoConfig = view.ReadView(keys, "AutoConfig", 2);
        const std::string_view leaseEnd = view.ReadView(keys, "LeaseEnd", 80);
        // Only sections with an AutoConfig value can be recycled; of those whose lease ended
        // before now, the smallest end wins, and a tie keeps the first section met.
        if (!autoConfig.empty() && !leaseEnd.empty()) {
            const std::uint32_t value = LeaseEndValue(leaseEnd);
            if (value < now && value < best) {
                best = value;
                held.recycle = section;
            }
        }
        const std::string_view address = view.ReadView(keys, "IPADDR", kAddressBuffer);
        if (!address.empty()) {
            exclude(HostAddress(address));
        }
        return true;
    });
    return held;
}

// The first address in pool order that nobody holds, 0 for none.
std::uint32_t FirstFree(const PoolSpans& pools, const std::unordered_set<std::uint32_t>& excluded) {
    // Spans are tried in order, and addresses within a span upward; an address in two spans is met
    // twice but is excluded in both.
    for (const auto& [first, last] : pools.spans) {
        for (std::uint32_t address = first;; ++address) {
            if (!excluded.contains(address)) {
                return address;
            }
            // Testing after the lookup stops on last itself, so the counter never steps past the
            // end of the span.
            if (address == last) {
                break;
            }
        }
    }
    return 0;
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
            // Each of the first four numbers must be followed by its separator, giving
            // "w.x.y.first-last"; pos is advanced even on a mismatch, and ok then ends the loop.
            ok = pos < text.size() && text[pos] == separators[i];
            ++pos;
        }
    }
    // Requiring w of at least 1 keeps every pool address above 0, which AutoConfigure uses to mean
    // no address.
    ok = ok && pool.w >= 1 && pool.w <= 255 && pool.x <= 255 && pool.y <= 255 &&
         pool.first <= 255 && pool.last <= 255 && pool.first <= pool.last;
    if (!ok) {
        TRACE_IF_ENABLED(texts::kPoolInvalid, text.c_str());
        return std::nullopt;
    }
    return pool;
}

std::optional<std::string> AutoConfigure(const DhcpServer& server, int bindIndex,
                                         platform::Clock& clock) {
    std::vector<LeaseBookEdit> edits;
    // Decides on the settings as they are now, then writes any queued deletion at once, stamped by
    // the clock.
    std::optional<std::string> address = AutoConfigure(SettingsView::Current(), server, bindIndex,
                                                       LeaseBookSeconds(clock.WallNow()), edits);
    ApplyLeaseBookEdits(edits, clock);
    if (address) {
        Raise(server.events, ServerEvent::AddressHeld, *address);
    }
    return address;
}

std::optional<std::string> AutoConfigure(const SettingsView& view, const DhcpServer& server,
                                         int bindIndex, std::uint32_t now,
                                         std::vector<LeaseBookEdit>& edits) {
    const PoolSpans pools = ReadPools(view, bindIndex);
    std::uint32_t chosen = 0;
    // With no pool configured, nothing is read from the client sections.
    if (pools.candidates > 0) {
        const Holdings held = FindHoldings(view, server, pools, now);
        // Free addresses are used before any old lease is taken back; recycling happens only when
        // every candidate is held.
        if (held.freeCount > 0) {
            chosen = FirstFree(pools, held.excluded);
        } else if (!held.recycle.empty()) {
            // The recycled client's own IPADDR becomes the new address, and the deletion of its
            // section goes into edits for the caller to apply.
            chosen = HostAddress(view.ReadString(held.recycle, "IPADDR", kAddressBuffer));
            TRACE_IF_ENABLED(texts::kDeleteAutoConfigClient, held.recycle.c_str());
            LeaseBookEdit edit;
            edit.kind = LeaseBookEdit::Kind::kDeleteClient;
            edit.clientKey = held.recycle;
            edits.push_back(std::move(edit));
        }
    }

    if (chosen == 0) {
        TRACE_IF_ENABLED(texts::kAutoConfigPoolEmpty);
        return std::nullopt;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", chosen >> 24, (chosen >> 16) & 0xFF,
                  (chosen >> 8) & 0xFF, chosen & 0xFF);
    TRACE_IF_ENABLED(texts::kAutoConfigSucceeded, text);
    return std::string(text);
}

} // namespace dhcpsrv
