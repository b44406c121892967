// The texts in device answers (location, serial, type, MAC) are narrow strings
// in the sender's code page: Windows-1252 on the machines that set the devices
// up, though a device may as well hold UTF-8. Records keep the bytes as sent;
// whatever shows, sorts or prints them reads them through here.
#pragma once

#include <string>
#include <string_view>

namespace discovery {

// The text as UTF-8: valid UTF-8 as it is, anything else byte by byte as
// Windows-1252 (its five unassigned bytes become the C1 controls of the same
// value, as the system's own conversion makes them).
std::string DeviceTextToUtf8(std::string_view text);

} // namespace discovery
