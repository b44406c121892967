// Adapter lookups and address switching: what the shell needs of the network
// adapter cabled to the device.
#pragma once

#include <cstdint>
#include <string>

namespace netprep {

// Fills name with the connection name the address tool expects; false (and
// name untouched) when no such adapter exists.
bool GetAdapterFriendlyName(std::uint32_t index, std::string& name);
// Gives the adapter back to automatic addressing; blocks until done. False
// when the switch could not even be attempted (no way to configure adapters).
bool SetAdapterDhcp(const std::string& name);
// 1 when an adapter with that index exists, else 0.
int AdapterExists(long index);
// The index of the only adapter, or -1 when there are none or several.
long SoleAdapterIndex();
// 1 when address lies in the subnet of the adapter's first address, else 0.
int IsInAdapterSubnet(long index, const std::string& address);

} // namespace netprep
