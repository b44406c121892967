// `device`: the whole simulated device on its end of the cable: DHCP client,
// web server and WDLP, with the commands acting on them.
#pragma once

#include "discovery/wdlp.h"

#include <string>

namespace devicesim {

struct DeviceOptions {
    std::string interface;
    std::string dhcp = "udhcpc"; // or "none"
    std::string address;         // with --dhcp none: set by the caller
    discovery::Offer offer{"", "Simulated", "SIM-0001", "Dived-orodor", "", 80};
    int webDelayMs = 0;
    int rebootSeconds = 5;
    std::string store; // empty: a new folder under /tmp
    std::string logPath;
    std::string login = "admin:zelkor"; // USER:PASSWORD of the configuration pages
    bool loginMainPage = false;         // /zelkor behind Basic too
    int uploadDelaySeconds = 0;
    int httpsPort = 0; // 0: no HTTPS
};

// Runs until SIGINT or SIGTERM: 0 then, 2 for bad options, 1 when the device
// cannot start.
int RunDevice(DeviceOptions options);

} // namespace devicesim
