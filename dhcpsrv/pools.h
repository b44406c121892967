// Address pools: choosing an address for a client the settings file does not
// know, and taking back the address of a client whose lease ran out.
#pragma once

#include "dhcpsrv/config_file.h"
#include "dhcpsrv/server.h"
#include "dhcpsrv/settings_view.h"
#include "platform/clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dhcpsrv {

// "w.x.y.first-last": the addresses w.x.y.first .. w.x.y.last.
struct Pool {
    unsigned w = 0, x = 0, y = 0, first = 0, last = 0;
};

// The pool, or nullopt (traced) when the text is no valid pool.
std::optional<Pool> ParsePool(const std::string& text);

// Chooses an address for a new client on one request's view of the settings:
// the dotted quad, or nullopt when nothing is free. A lease that ran out
// before now (lease-book seconds) may be taken back: the deletion of its
// client section is added to edits instead of written. The caller reports
// the address as held.
std::optional<std::string> AutoConfigure(const SettingsView& view, const DhcpServer& server,
                                         int bindIndex, std::uint32_t now,
                                         std::vector<LeaseBookEdit>& edits);
// The same on the settings file as it is, writing a deletion at once and
// raising AddressHeld with the address chosen.
std::optional<std::string> AutoConfigure(const DhcpServer& server, int bindIndex,
                                         platform::Clock& clock);

} // namespace dhcpsrv
