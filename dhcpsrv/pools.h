// Address pools: choosing an address for a client the settings file does not
// know, and taking back the address of a client whose lease ran out.
#pragma once

#include "dhcpsrv/config_file.h"
#include "dhcpsrv/server.h"
#include "dhcpsrv/settings_view.h"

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

// Chooses an address for a new client and raises event 2 with it. Returns 1
// and the dotted quad in address, or 0 when nothing is free.
int AutoConfigure(std::string& address, const DhcpServer& server, int bindIndex);
// The same on one request's view of the settings: taking back a run-out lease
// adds the deletion of its client section to edits instead of writing it.
int AutoConfigure(const SettingsView& view, std::string& address, const DhcpServer& server,
                  int bindIndex, std::vector<LeaseBookEdit>& edits);

} // namespace dhcpsrv
