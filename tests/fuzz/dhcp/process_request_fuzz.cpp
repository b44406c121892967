// Request processing on arbitrary datagrams, in memory: the settings are a
// text the decisions' lease-book edits are applied to, so an input builds up
// clients, leases and releases with no file on disk. Every input starts from
// the same settings and server, so a saved input replays its fault by itself;
// one input carries up to kMaxDatagrams datagrams, split at kSeparator, to
// reach the states that several requests make. Whatever arrives, the server
// must neither read nor write out of bounds.
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/decision.h"
#include "dhcpsrv/server.h"
#include "dhcpsrv/settings_view.h"
#include "platform/ini_text.h"
#include "trace/trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char* const kDirectLink = "[General]\nIPADDR=169.254.1.1\nSUBNETMASK=255.255.0.0\n"
                                "ROUTER_1=169.254.1.1\nDNS_1=169.254.1.1\nNODETYPE=8\n"
                                "LEASETIME=60\nDOMAINNAME=lan\nWPAD=http://wpad/wpad.dat\n"
                                "[Settings]\nIPBIND_0=169.254.1.1\nIPPOOL_0=169.254.1.2-3\n"
                                "[02-00-00-00-00-01]\nIPADDR=169.254.1.1\nAutoConfig=x\n";

constexpr std::string_view kSeparator = "\n--next--\n";
constexpr int kMaxDatagrams = 8;

std::unique_ptr<dhcpsrv::DhcpServer> FreshServer(bool vendorGate) {
    auto server = std::make_unique<dhcpsrv::DhcpServer>();
    auto adapter = std::make_unique<dhcpsrv::Listener>();
    adapter->addressText = "169.254.1.1";
    adapter->address = htonl(0xA9FE0101);
    adapter->bindIndex = 0;
    server->adapters.push_back(std::move(adapter));
    server->vendorClass = vendorGate ? "Dived" : "";
    return server;
}

void ProcessOne(dhcpsrv::DhcpServer& server, platform::IniDocument& settings,
                std::string_view datagram) {
    // A copy of its own, cut where the receive loop cuts, so the sanitizer sees
    // any read past the datagram.
    const std::vector<std::uint8_t> request(
        datagram.begin(),
        datagram.begin() + static_cast<long>(std::min(datagram.size(), dhcpsrv::kRequestBuffer)));
    std::vector<std::uint8_t> reply(dhcpsrv::kReplyBuffer, 0);
    const dhcpsrv::SettingsView view = dhcpsrv::SettingsView::FromText(settings.Text());
    const dhcpsrv::DecisionContext context{
        .view = view,
        .server = server,
        .serverIdentity = server.adapters[0]->addressText,
        .serverAddress = 0xA9FE0101,
        .bindIndex = 0,
        .now = platform::Clock::WallTime(std::chrono::seconds(1000))};
    const dhcpsrv::Decision decision = dhcpsrv::Decide(context, request, reply.data());
    if (decision.length < 0 || decision.length > 795)
        std::abort();
    dhcpsrv::ApplyLeaseBookEdits(settings, decision.edits, 1000, "12/12/2026 10:00:00");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool traceOff = [] {
        trace::TraceInit(nullptr, "");
        return true;
    }();
    (void)traceOff;
    // The first byte also picks the vendor-class gate, so both paths are explored.
    const auto server = FreshServer(size > 0 && (data[0] & 1));
    platform::IniDocument settings{std::string(kDirectLink)};
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int n = 0; n < kMaxDatagrams; ++n) {
        const std::size_t end = rest.find(kSeparator);
        ProcessOne(*server, settings, rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + kSeparator.size());
    }
    return 0;
}
