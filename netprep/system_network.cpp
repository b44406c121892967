#include "netprep/system_network.h"

#include "netprep/adapters.h"

namespace netprep {

netprep::LinkState SystemNetwork::LinkState(long index) {
    return GetLinkState(index);
}

bool SystemNetwork::PingDefaultGateway(long index) {
    return netprep::PingDefaultGateway(index);
}

std::optional<bool> SystemNetwork::UsesDhcp(long index) {
    const std::optional<AdapterRecord> record = FindAdapterRecord(index);
    if (!record) {
        return std::nullopt;
    }
    return record->dhcpEnabled;
}

void SystemNetwork::SetStatic(long index) {
    // An adapter that vanished meanwhile is left alone; the link state and
    // the gateway ping show it on later turns.
    if (const std::optional<std::string> name =
            AdapterConnectionName(static_cast<std::uint32_t>(index))) {
        SetAdapterStatic(*name);
    }
}

bool SystemNetwork::ProbeDeviceHttp(const std::string& address, std::uint16_t port) {
    return netprep::ProbeDeviceHttp(address, port);
}

} // namespace netprep
