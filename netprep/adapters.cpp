/*
 * Reads the kernel's link, IPv4 address and route tables through the platform layer and turns them
 * into adapter records, link states, reachability probes and address switches. ReadAdapterList is
 * the hub. It keeps links that pass the listing rule and joins each with its shown address and its
 * lowest-metric default route. FindAdapterRecord, PingDefaultGateway, FillAdapterList and
 * IsInAdapterSubnet build on that list. FindLink, GetLinkState and AdapterConnectionName read the
 * link table afresh and skip the hardware filter, and nothing is cached between calls.
 */
#include "netprep/adapters.h"

#include "netprep/texts.h"

#include "platform/address_config.h"
#include "platform/netif.h"
#include "platform/probes.h"
#include "platform/sys_result.h"
#include "trace/trace.h"

#include <cerrno>
#include <cstring>

namespace netprep {
namespace {

// The echo payload: "Data Buffer" with its terminating zero, 12 bytes.
constexpr char kEchoData[] = "Data Buffer";

bool IsAdapter(const platform::LinkRecord& link) {
    return link.ethernet && !link.loopback;
}

// IsAdapter runs first, so the platform hardware check is only made for Ethernet, non-loopback
// links.
bool IsListed(const platform::LinkRecord& link, const AdapterListing& listing) {
    return IsAdapter(link) &&
           IsListedAdapter(link,
                           platform::HasHardwareDevice(listing.netClassRoot, link.index, link.name),
                           listing);
}

// A listing naming only this index, so a virtual adapter asked for by index still passes the
// listing rule; virtualToo and netClassRoot keep their defaults.
AdapterListing Naming(long index) {
    AdapterListing listing;
    listing.named = index;
    return listing;
}

std::string Describe(const platform::LinkRecord& link) {
    const std::string model = platform::InterfaceModel(link.index, link.name);
    // An empty model gives the bare name, e.g. "eth0"; otherwise "eth0 (model)".
    return model.empty() ? link.name : link.name + " (" + model + ")";
}

std::optional<platform::LinkRecord> FindLink(long index) {
    // Indexes at or below zero return nullopt without reading the table.
    if (index <= 0) {
        return std::nullopt;
    }
    // An unreadable table returns nullopt, the same as an index that is not found.
    const auto links = platform::ReadLinks();
    if (!links) {
        return std::nullopt;
    }
    for (const platform::LinkRecord& link : *links) {
        if (static_cast<long>(link.index) == index && IsAdapter(link)) {
            return link;
        }
    }
    return std::nullopt;
}

} // namespace

bool IsListedAdapter(const platform::LinkRecord& link, bool hardware,
                     const AdapterListing& listing) {
    if (!IsAdapter(link)) {
        return false;
    }
    // With named 7, a virtual link of index 7 is listed, but one of index 8 only with virtualToo;
    // the default named -1 never matches because of the > 0 test.
    return hardware || listing.virtualToo ||
           (listing.named > 0 && static_cast<long>(link.index) == listing.named);
}

std::optional<AdapterRecord> FindAdapterRecord(long index) {
    const auto adapters = ReadAdapterList(Naming(index));
    if (!adapters) {
        return std::nullopt;
    }
    for (const AdapterRecord& adapter : *adapters) {
        if (adapter.index == index) {
            return adapter;
        }
    }
    return std::nullopt;
}

namespace {

// Built once, on first call, and shared by SetAdapterStatic and SetAdapterDhcp so both pass the
// same set-up; the third field repeats the address.
const platform::StaticIpv4& StaticSetup() {
    // Earlier versions also routed everything via the adapter's own address.
    static const platform::StaticIpv4 setup{*platform::ParseIpv4(kStaticAddress), 24,
                                            *platform::ParseIpv4(kStaticAddress)};
    return setup;
}

// Traces at most one cause, in this order: note, then not started, then a nonzero exit; a clean
// run traces nothing.
void TraceToolRun(const platform::ToolRun& run) {
    if (!trace::TraceEnabled()) {
        return;
    }
    if (!run.note.empty()) {
        trace::TraceMessage(texts::kToolNote, run.note.c_str());
    } else if (!run.started) {
        trace::TraceMessage(texts::kToolNotStarted, run.path.c_str(), run.commandLine.c_str());
    } else if (run.exitCode != 0) {
        // The value is the tool's exit code (128 + signal when a signal ended it).
        trace::TraceMessage(texts::kToolExitCode, static_cast<long>(run.exitCode));
    }
}

} // namespace

std::optional<std::vector<AdapterRecord>> ReadAdapterList(const AdapterListing& listing) {
    const auto links = platform::ReadLinks();
    const auto addresses = platform::ReadIpv4AddressRecords();
    const auto routes = platform::ReadIpv4Routes();
    // All three tables must be read, or the whole list is nullopt rather than records with missing
    // addresses or gateways.
    if (!links || !addresses || !routes) {
        return std::nullopt;
    }
    std::vector<AdapterRecord> adapters;
    for (const platform::LinkRecord& link : *links) {
        if (!IsListed(link, listing)) {
            continue;
        }
        AdapterRecord adapter;
        adapter.index = static_cast<long>(link.index);
        adapter.description = Describe(link);
        // These defaults stay when the adapter shows no address.
        adapter.address = "0.0.0.0";
        adapter.mask = "0.0.0.0";
        // An adapter on a fixed address counts as static (its shown address
        // is then a fixed one).
        const std::optional<platform::AddressRecord> shown =
            platform::AdapterAddress(*addresses, link.index);
        const bool permanent = shown && shown->permanent;
        if (shown) {
            adapter.address = platform::FormatIpv4(shown->address);
            // The prefix length becomes a dotted mask, e.g. 24 gives 255.255.255.0.
            adapter.mask = platform::FormatIpv4(platform::PrefixMask(shown->prefixLength));
        }
        // An adapter with no address at all also counts as DHCP.
        adapter.dhcpEnabled = !permanent;
        const platform::RouteRecord* best = nullptr;
        for (const platform::RouteRecord& route : *routes) {
            // Only default routes (prefix 0) with a nonzero gateway count, and the lowest metric
            // wins, e.g. metrics 100 and 50 give 50; on a tie the first in table order stays
            // because the test is strict.
            if (route.index == link.index && route.prefixLength == 0 && route.gateway != 0 &&
                (best == nullptr || route.metric < best->metric)) {
                best = &route;
            }
        }
        if (best != nullptr) {
            adapter.gateway = platform::FormatIpv4(best->gateway);
        }
        // gateway stays empty when no default route matched.
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

LinkState MapLinkState(const platform::LinkRecord& link) {
    using platform::OperState;
    // The carrier flag changes the moment the cable goes; the operational
    // state follows only when the kernel's link watcher next runs (up to a second).
    if (link.carrier == 0) {
        return LinkState::CableOut;
    }
    // A carrier of 1 or -1 (unknown) reaches this switch.
    switch (link.operState) {
    case OperState::Up:
        return LinkState::Up;
    case OperState::Down:
    case OperState::LowerLayerDown:
    case OperState::NotPresent:
        return LinkState::CableOut;
    case OperState::Dormant:
        return LinkState::Dormant;
    case OperState::Testing:
        return LinkState::Testing;
    case OperState::Unknown:
    case OperState::Absent:
        break;
    }
    // Drivers that report no operational state: the flags tell.
    if (link.adminUp && (link.carrier == 1 || link.running)) {
        return LinkState::Up;
    }
    return LinkState::CableOut;
}

LinkState GetLinkState(long index) {
    const auto links = platform::ReadLinks();
    if (!links) {
        return LinkState::Unknown;
    }
    LinkState state = LinkState::Unknown;
    // No break: if several links matched, the last decides; none leaves Unknown.
    for (const platform::LinkRecord& link : *links) {
        if (static_cast<long>(link.index) == index && IsAdapter(link)) {
            state = MapLinkState(link);
        }
    }
    return state;
}

bool ProbeDeviceHttp(const std::string& address, std::uint16_t port) {
    // Texts this short are refused before parsing, with no trace.
    if (address.size() < 4) {
        return false;
    }
    const auto parsed = platform::ParseIpv4(address);
    if (!parsed || !platform::TcpConnectProbe(*parsed, port, kHttpConnectTimeoutMs)) {
        TRACE_IF_ENABLED(texts::kHttpConnectFailed);
        return false;
    }
    TRACE_IF_ENABLED(texts::kHttpSuccessful);
    return true;
}

std::optional<int> PingHost(const std::string& address) {
    const auto destination = platform::ParseIpv4(address);
    if (!destination) {
        TRACE_IF_ENABLED(texts::kInvalidIpAddress, address.c_str());
        return std::nullopt;
    }
    platform::IcmpEcho echo;
    if (const platform::SysStatus opened = echo.Open(); !opened) {
        if (trace::TraceEnabled()) {
            trace::TraceMessage(texts::kUnableToOpenHandle);
            trace::TraceMessage(texts::kIcmpCreateFileError, static_cast<long>(opened.Error()));
        }
        return std::nullopt;
    }
    // Each attempt waits up to kPingTimeoutMs, so an unanswered host takes up to 3 x 1000 ms
    // before nullopt.
    for (int attempt = 1; attempt <= kPingTries; ++attempt) {
        if (echo.Echo(*destination, kEchoData, sizeof kEchoData, kPingTimeoutMs)) {
            return attempt;
        }
    }
    return std::nullopt;
}

bool IsPrepared(const AdapterRecord& adapter) {
    return (adapter.address == kStaticAddress && !adapter.dhcpEnabled) ||
           adapter.address == adapter.gateway;
}

bool PingDefaultGateway(long index) {
    const auto adapters = ReadAdapterList(Naming(index));
    if (!adapters) {
        return false;
    }
    for (const AdapterRecord& adapter : *adapters) {
        // A prepared adapter is skipped, so it yields false as if its gateway had not answered.
        if (adapter.index != index || IsPrepared(adapter)) {
            continue;
        }
        TRACE_IF_ENABLED(texts::kPingDefaultGateway, adapter.gateway.c_str());
        // An adapter with no gateway passes "", which fails to parse in PingHost and is traced as
        // an invalid address.
        if (PingHost(adapter.gateway)) {
            TRACE_IF_ENABLED(texts::kPingSucceeded);
            return true;
        }
        TRACE_IF_ENABLED(texts::kPingFailed);
    }
    return false;
}

void SetAdapterStatic(const std::string& name) {
    // TraceToolRun is passed so each tool run that fails gets one trace line.
    platform::ApplyStaticIpv4(name, StaticSetup(), &TraceToolRun);
}

void SetAdapterDhcp(const std::string& name) {
    platform::RestoreAutomaticIpv4(name, StaticSetup(), &TraceToolRun);
}

std::optional<std::string> AdapterConnectionName(std::uint32_t index) {
    const auto links = platform::ReadLinks();
    if (!links) {
        // errno is saved at once, before the trace calls can overwrite it.
        const int error = errno;
        if (trace::TraceEnabled()) {
            trace::TraceMessage(texts::kAdapterListFailed);
            trace::TraceMessage(texts::kAdapterListError, std::strerror(error));
        }
        return std::nullopt;
    }
    for (const platform::LinkRecord& link : *links) {
        // A name of kFriendlyNameCapacity bytes or more is treated as not found, so the name and
        // its terminator always fit that capacity.
        if (link.index == index && IsAdapter(link) && link.name.size() < kFriendlyNameCapacity) {
            return link.name;
        }
    }
    return std::nullopt;
}

bool FillAdapterList(const AdapterListing& listing, const AddAdapterItem& add) {
    const auto adapters = ReadAdapterList(listing);
    if (!adapters) {
        return false;
    }
    for (const AdapterRecord& adapter : *adapters) {
        add(adapter.index, adapter.description);
    }
    return true;
}

bool AdapterExists(long index) {
    // No listing filter here, so virtual adapters exist too.
    return FindLink(index).has_value();
}

long SoleAdapterIndex(const AdapterListing& listing) {
    const auto links = platform::ReadLinks();
    if (!links) {
        return -1;
    }
    long sole = -1;
    int count = 0;
    for (const platform::LinkRecord& link : *links) {
        if (IsListed(link, listing)) {
            sole = static_cast<long>(link.index);
            ++count;
        }
    }
    // E.g. two hardware adapters, or none, give -1.
    return count == 1 ? sole : -1;
}

bool IsInSubnet(const std::string& address, const std::string& adapterAddress,
                const std::string& mask) {
    const auto a = platform::ParseIpv4(address);
    const auto i = platform::ParseIpv4(adapterAddress);
    const auto m = platform::ParseIpv4(mask);
    if (!a || !i || !m) {
        return false;
    }
    return ((*a ^ *i) & *m) == 0;
}

bool IsInAdapterSubnet(long index, const std::string& address) {
    const auto adapter = FindAdapterRecord(index);
    return adapter && IsInSubnet(address, adapter->address, adapter->mask);
}

} // namespace netprep
