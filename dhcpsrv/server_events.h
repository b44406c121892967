// The DHCP server's event contract: 1 when it serves on a configured address,
// 2 when a client holds, or has just received, an address.
#pragma once

namespace dhcpsrv {

using ServerEventCallback = void (*)(int event, const char* address);

void SetServerEventCallback(ServerEventCallback callback);
// Reports an event to the installed callback, if any.
void RaiseServerEvent(int event, const char* address);

} // namespace dhcpsrv
