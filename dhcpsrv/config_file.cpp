/*
 * Reads and writes the DHCP server's ini settings. It makes client section keys from hardware
 * addresses and looks up options in the client's section, then General_n for the bind index, then
 * General. It rebuilds the file for one adapter and keeps the lease-book entries IPADDR,
 * AutoConfig and LeaseEnd. One template, ApplyEdits, applies lease edits to both the ini document
 * and a settings view, so a batch's view matches what the file will hold. Lease ends are stored as
 * absolute seconds, capped at kInfiniteLease.
 */
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/texts.h"

#include "platform/host_identity.h"
#include "platform/netif.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "trace/trace.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

namespace dhcpsrv {

std::string ClientKey(const std::uint8_t* hardwareAddress, std::size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Each byte becomes two upper-case hex digits with a dash between bytes, 3 characters per byte
    // less the trailing dash: bytes 00 1A 2B give "00-1A-2B"; length 0 gives an empty key.
    std::string key(length == 0 ? 0 : 3 * length - 1, '-');
    for (std::size_t i = 0; i < length; ++i) {
        key[3 * i] = kDigits[hardwareAddress[i] >> 4];
        key[3 * i + 1] = kDigits[hardwareAddress[i] & 0xF];
    }
    return key;
}

std::string LocalTimeText(platform::Clock::WallTime at) {
    const std::time_t now = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    // localtime_r is the reentrant POSIX form, so threads formatting times at once do not share
    // one static tm.
    localtime_r(&now, &local);
    char text[64];
    // Month comes first, then day and the four-digit year; every field but the year is zero-padded
    // to two digits.
    std::snprintf(text, sizeof text, "%02d/%02d/%d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::uint32_t LeaseBookSeconds(platform::Clock::WallTime at) {
    // Seconds since the Unix epoch, truncated to 32 bits.
    return static_cast<std::uint32_t>(std::chrono::system_clock::to_time_t(at));
}

std::string ReadBindAddress(int index) {
    return ReadBindAddress(SettingsView::Current(), index);
}

std::string ReadBindAddress(const SettingsView& view, int index) {
    std::string value =
        view.ReadString(kSettings, "IPBIND_" + std::to_string(index), kAddressBuffer);
    if (value.size() < 7) {
        value.clear();
    }
    return value;
}

std::string ReadOptionKey(std::size_t buffer, const char* key, const std::string& clientKey,
                          int bindIndex) {
    return ReadOptionKey(SettingsView::Current(), buffer, key, clientKey, bindIndex);
}

std::string ReadOptionKey(const SettingsView& view, std::size_t buffer, const char* key,
                          const std::string& clientKey, int bindIndex) {
    // The first non-empty value wins: the client's own section, then General_<bindIndex> when
    // bindIndex is not negative, then General; bindIndex 2 looks in General_2.
    std::string_view value = view.ReadView(clientKey, key, buffer);
    if (value.empty() && bindIndex >= 0) {
        // "General_n" without a string built for it: this runs for every option of every reply.
        char section[24] = "General_";
        // Digits are written just past the 8 characters of "General_"; the 24-character buffer has
        // room for any int.
        const auto end = std::to_chars(section + 8, section + sizeof section, bindIndex).ptr;
        value = view.ReadView(std::string_view(section, static_cast<std::size_t>(end - section)),
                              key, buffer);
    }
    if (value.empty()) {
        value = view.ReadView(settings::kGeneral, key, buffer);
    }
    return std::string(value);
}

std::string PoolForAddress(const std::string& serverAddress) {
    const auto dot = serverAddress.rfind('.');
    const std::string stem = dot == std::string::npos ? "" : serverAddress.substr(0, dot + 1);
    const std::string last =
        dot == std::string::npos ? serverAddress : serverAddress.substr(dot + 1);
    unsigned long number = 0;
    for (const char c : last) {
        if (c < '0' || c > '9') {
            break;
        }
        number = number * 10 + static_cast<unsigned long>(c - '0');
        // Stopping at 250 keeps a long digit run from overflowing; only the comparison with 250
        // matters afterwards.
        if (number >= 250) {
            break;
        }
    }
    return stem + (number < 250 ? "250-251" : "2-3");
}

// The result is settled from the adapter list before the edit. The edit always runs, so even a
// failed lookup trims the file to the flag, the adapter and the language.
RebuildResult ConfigureIniFile(long adapterIndex, platform::Clock& clock) {
    TRACE_IF_ENABLED(texts::kConfigureIniFile);
    // What the system says is read first; the file is then read and rewritten in
    // one edit, so a key another writer stores meanwhile (the crash-repair flag)
    // is either kept or written after it, never lost in between.
    const std::vector<platform::NetworkInterface> adapters = platform::ListInterfaces();
    const platform::NetworkInterface* adapter = nullptr;
    for (const platform::NetworkInterface& candidate : adapters) {
        // There is no break, so with repeated indices the last match wins; a negative adapterIndex
        // never matches.
        if (adapterIndex >= 0 && candidate.index == static_cast<unsigned long>(adapterIndex)) {
            adapter = &candidate;
        }
    }
    RebuildResult result = RebuildResult::Rebuilt;
    // An empty list counts as unreadable, not as a machine without adapters.
    if (adapters.empty()) {
        result = RebuildResult::ListUnreadable;
    } else if (adapter == nullptr) {
        result = RebuildResult::AdapterMissing;
    }

    std::string server;
    std::string pool;
    std::vector<std::uint8_t> hardware;
    if (result == RebuildResult::Rebuilt) {
        const std::optional<platform::AddressRecord> own = platform::AdapterAddress(adapter->index);
        server = own ? platform::FormatIpv4(own->address) : "0.0.0.0";
        if (server.rfind("169.254", 0) == 0) {
            server = "169.254.1.1";
            pool = "169.254.1.2-3";
        } else {
            pool = PoolForAddress(server);
        }
        hardware = platform::InterfaceHardwareAddress(adapter->index);
    }

    settings::EditIni([&](platform::IniDocument& ini) {
        // The language is read before KeepOnlyShutdownFlag clears the rest and is written back
        // after; -1 as the default marks it absent.
        const int language = ini.ReadInt(settings::kGeneral, settings::kLanguageKey, -1);
        settings::KeepOnlyShutdownFlag(ini);
        // The adapter and the language are the user's choices: they survive a
        // rebuild that finds no adapter, so a replugged adapter needs no new set-up.
        if (adapterIndex != -1) {
            ini.WriteString(settings::kGeneral, settings::kAdapterKey,
                            settings::FormatManagedNumber(adapterIndex));
        }
        if (language != -1) {
            ini.WriteString(settings::kGeneral, settings::kLanguageKey,
                            settings::FormatManagedNumber(language));
        }
        // Without an adapter the file keeps only the flag, the adapter and the language.
        if (result != RebuildResult::Rebuilt) {
            return;
        }
        const char* general = settings::kGeneral;
        ini.WriteString(general, "IPADDR", server);
        ini.WriteString(general, kSubnetMask.name, "255.255.0.0");
        ini.WriteString(general, "ROUTER_1", server);
        ini.WriteString(general, "DNS_1", server);
        ini.WriteString(general, kNodeType.name, "8");
        ini.WriteString(general, kLeaseTime.name, "60");
        ini.WriteString(kSettings, "IPBIND_0", server);
        ini.WriteString(kSettings, "IPPOOL_0", pool);
        // The adapter's own hardware address gets a client section fixed to the server address,
        // with a lease of 604800 seconds, that is seven days.
        if (!hardware.empty()) {
            const std::string client = ClientKey(hardware.data(), hardware.size());
            ini.WriteString(client, "IPADDR", server);
            ini.WriteString(client, "AutoConfig", LocalTimeText(clock.WallNow()));
            ini.WriteString(client, kLeaseTime.name, "604800");
        }
    });
    return result;
}

void WriteAutoConfigClient(const std::uint8_t* hardwareAddress, std::size_t length,
                           const std::string& address, platform::Clock& clock) {
    const std::string key = ClientKey(hardwareAddress, length);
    settings::WriteIniString(key, "IPADDR", address);
    settings::WriteIniString(key, "AutoConfig", LocalTimeText(clock.WallNow()));
}

void WriteClientLeaseTime(const std::uint8_t* hardwareAddress, std::size_t length) {
    settings::WriteIniString(ClientKey(hardwareAddress, length), kLeaseTime.name, "604800");
}

namespace {

std::string LeaseEndText(std::uint32_t leaseTime, std::uint32_t now) {
    // Summed in 64 bits so now plus leaseTime cannot wrap; any sum above kInfiniteLease, like an
    // infinite lease itself, is stored as kInfiniteLease.
    std::uint64_t end = std::uint64_t{now} + leaseTime;
    if (leaseTime == kInfiniteLease || end > kInfiniteLease) {
        end = kInfiniteLease;
    }
    return std::to_string(end);
}

} // namespace

void WriteLeaseEnd(const std::uint8_t* hardwareAddress, std::size_t length, std::uint32_t leaseTime,
                   std::uint32_t now) {
    const std::string key = ClientKey(hardwareAddress, length);
    // LeaseEnd is written only for clients that already have an AutoConfig entry; a 2-character
    // buffer is enough to tell empty from non-empty.
    if (settings::ReadIniString(key, "AutoConfig", "", 2).empty()) {
        return;
    }
    settings::WriteIniString(key, "LeaseEnd", LeaseEndText(leaseTime, now));
}

namespace {

bool HoldsAutoConfig(const platform::IniDocument& ini, const std::string& key) {
    return !ini.ReadString(key, "AutoConfig", "", 2).empty();
}

bool HoldsAutoConfig(const SettingsView& view, const std::string& key) {
    return !view.ReadView(key, "AutoConfig", 2).empty();
}

// One rule for the file and for a view's pending edits, so the requests after
// an edit in a batch see what the file will hold.
template <typename Book>
void ApplyEdits(Book& book, const std::vector<LeaseBookEdit>& edits, std::uint32_t now,
                const std::string& stamp) {
    for (const LeaseBookEdit& edit : edits) {
        // A delete removes the whole client section and skips the rest of that edit.
        if (edit.kind == LeaseBookEdit::Kind::kDeleteClient) {
            book.DeleteSection(edit.clientKey);
            continue;
        }
        // A non-empty autoConfigAddress creates or refreshes the entry, so the AutoConfig test
        // below then also passes for this client.
        if (!edit.autoConfigAddress.empty()) {
            book.WriteString(edit.clientKey, "IPADDR", edit.autoConfigAddress);
            book.WriteString(edit.clientKey, "AutoConfig", stamp);
        }
        if (HoldsAutoConfig(book, edit.clientKey)) {
            book.WriteString(edit.clientKey, "LeaseEnd", LeaseEndText(edit.leaseTime, now));
        }
    }
}

} // namespace

void ApplyLeaseBookEdits(platform::IniDocument& ini, const std::vector<LeaseBookEdit>& edits,
                         std::uint32_t now, const std::string& stamp) {
    ApplyEdits(ini, edits, now, stamp);
}

void ApplyLeaseBookEdits(SettingsView& view, const std::vector<LeaseBookEdit>& edits,
                         std::uint32_t now, const std::string& stamp) {
    ApplyEdits(view, edits, now, stamp);
}

bool ApplyLeaseBookEdits(const std::vector<LeaseBookEdit>& edits, platform::Clock& clock) {
    // With no edits it reports success without touching the file, so the acknowledgements still go
    // out.
    if (edits.empty()) {
        return true;
    }
    const platform::Clock::WallTime at = clock.WallNow();
    const std::uint32_t now = LeaseBookSeconds(at);
    const std::string stamp = LocalTimeText(at);
    // Returns EditIni's result, which CommitAcknowledgements uses to withhold the acknowledgements
    // when the write fails.
    return settings::EditIni(
        [&](platform::IniDocument& ini) { ApplyLeaseBookEdits(ini, edits, now, stamp); });
}

} // namespace dhcpsrv
