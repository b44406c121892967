// What the machine calls itself and its adapters' link-layer addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The link-layer (hardware) address of the interface with this kernel index;
// empty when it has none or the interface is gone.
std::vector<std::uint8_t> InterfaceHardwareAddress(unsigned interfaceIndex);

// The computer's name as a 16-byte name buffer holds it: the host name's
// first label, at most 15 characters.
std::string ComputerName();

} // namespace platform
