/*
 * Decides a choice from the list. An address equal to the current one changes nothing. An empty
 * address clears the device but keeps the port. An address inside the subnet becomes current and
 * is saved as the last device. Any other address is refused, as is every address when inSubnet is
 * empty.
 */
#include "app/shared/device_selection.h"

#include "settings/settings.h"

namespace shared {

Selection SelectDevice(core::CurrentDevice& current, const std::string& address, std::uint16_t port,
                       const std::function<bool(const std::string&)>& inSubnet) {
    if (address == current.Address()) {
        return Selection::Unchanged;
    }
    if (address.empty()) {
        current.Set(core::Device{"", port});
        return Selection::Cleared;
    }
    if (inSubnet && inSubnet(address)) {
        current.Set(core::Device{address, port});
        settings::WriteIniString(settings::kGeneral, settings::kLastDeviceKey, address);
        return Selection::Chosen;
    }
    return Selection::OutsideSubnet;
}

} // namespace shared
