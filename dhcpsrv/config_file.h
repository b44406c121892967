// The DHCP side of dhcpsrv.ini: server-wide keys in [Settings], option sets in
// [General] and [General_n], one section per client named by its hardware
// address, and the rebuild of the whole file for the direct link. A batch of
// requests reads everything from one SettingsView taken when it starts; the
// functions without a view read the file at the moment of use.
#pragma once

#include "dhcpsrv/settings_view.h"
#include "platform/clock.h"
#include "platform/ini_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dhcpsrv {

inline constexpr const char* kSettings = "Settings";
inline constexpr int kMaxBinds = 10;              // IPBIND_0 .. IPBIND_9, IPPOOL_0 .. IPPOOL_9
inline constexpr std::size_t kAddressBuffer = 24; // dotted quads, terminator included
inline constexpr std::uint32_t kInfiniteLease = 0xFFFFFFFFu;

// Option-set keys with the buffer each value is read into (terminator included).
struct OptionKey {
    const char* name;
    std::size_t buffer;
};
inline constexpr OptionKey kSubnetMask{"SUBNETMASK", 24};
inline constexpr OptionKey kDomainName{"DOMAINNAME", 128};
inline constexpr OptionKey kHostName{"NAME", 15};
inline constexpr OptionKey kNextServer{"NEXTSERVER", 24};
inline constexpr OptionKey kBootFile{"BOOTFILE", 128};
inline constexpr OptionKey kNodeType{"NODETYPE", 80};
inline constexpr OptionKey kLeaseTime{"LEASETIME", 80};
inline constexpr OptionKey kWpad{"WPAD", 255};

// "00-1A-2B-3C-4D-5E": the first length bytes of the hardware address.
std::string ClientKey(const std::uint8_t* hardwareAddress, std::size_t length);

// "[%02d/%02d/%d %02d:%02d:%02d]" without brackets, in local time.
std::string LocalTimeText(platform::Clock::WallTime at);

// Seconds since 1970-01-01 UTC as the lease book keeps them (32 bits).
std::uint32_t LeaseBookSeconds(platform::Clock::WallTime at);

// The settings-file IPBIND_n value when it is usable (7 characters or more), else "".
std::string ReadBindAddress(int index);
std::string ReadBindAddress(const SettingsView& view, int index);

// Resolves one option-set key for a client: its own section, then [General_n]
// (bind index n >= 0), then [General]; an empty value falls through. The value
// is cut to buffer - 1 characters; "" when nothing was found.
std::string ReadOptionKey(std::size_t buffer, const char* key, const std::string& clientKey,
                          int bindIndex);
std::string ReadOptionKey(const SettingsView& view, std::size_t buffer, const char* key,
                          const std::string& clientKey, int bindIndex);

enum class RebuildResult {
    Rebuilt,        // for the adapter, on its address (platform::AdapterAddress)
    AdapterMissing, // no adapter had that index: only the user's choices were kept
    ListUnreadable, // the system's adapter list could not be read
};

// Rebuilds the file for the direct link on the adapter with this kernel
// interface index; the clock stamps the laptop's own client section.
RebuildResult ConfigureIniFile(long adapterIndex, platform::Clock& clock = platform::SystemClock());

// The pool beside a server address: "a.b.c.250-251", or "a.b.c.2-3" when the
// last number is 250 or more.
std::string PoolForAddress(const std::string& serverAddress);

void WriteAutoConfigClient(const std::uint8_t* hardwareAddress, std::size_t length,
                           const std::string& address,
                           platform::Clock& clock = platform::SystemClock());
void WriteClientLeaseTime(const std::uint8_t* hardwareAddress, std::size_t length);
// LeaseEnd = now + lease for an auto-configured client; nothing for others. An
// infinite lease (or a sum past 32 bits) records 4294967295, which never
// counts as run out.
void WriteLeaseEnd(const std::uint8_t* hardwareAddress, std::size_t length, std::uint32_t leaseTime,
                   std::uint32_t now);

// One change a request's decision makes to the lease book. The decision only
// lists them; the server applies the edits of a batch of requests in one write.
struct LeaseBookEdit {
    enum class Kind : std::uint8_t {
        kAcknowledge,  // the new client's section when autoConfigAddress is set, then its
                       // LeaseEnd as WriteLeaseEnd sets it
        kDeleteClient, // the whole section goes
    };
    Kind kind = Kind::kAcknowledge;
    std::string clientKey;
    std::string autoConfigAddress;
    std::uint32_t leaseTime = 0;
};

// Applies the edits to a settings text in memory; now and stamp (LocalTimeText)
// are the time of the write.
void ApplyLeaseBookEdits(platform::IniDocument& ini, const std::vector<LeaseBookEdit>& edits,
                         std::uint32_t now, const std::string& stamp);
// The same as edits the view's later readers see before they are written.
void ApplyLeaseBookEdits(SettingsView& view, const std::vector<LeaseBookEdit>& edits,
                         std::uint32_t now, const std::string& stamp);
// Applies them to the settings file in one durable write, stamped with the
// clock's time of the write; true when there was nothing to do or the write
// succeeded.
bool ApplyLeaseBookEdits(const std::vector<LeaseBookEdit>& edits, platform::Clock& clock);

} // namespace dhcpsrv
