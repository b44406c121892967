// zelkorctl discover's output: a table row or one JSON object per device, its
// texts read as the program's list shows them.
#pragma once

#include "discovery/device_list.h"

#include <string>

namespace ctl {

// The table's header, fitting 80 columns with its rows.
std::string DeviceTableHeader();
// One device as a table row or, with json, as a JSON object with elapsedMs
// (since the DISCOVER was sent); no line end.
std::string DeviceLine(const discovery::DeviceRecord& row, bool json, double elapsedMs);

} // namespace ctl
