// Request processing on arbitrary datagrams, in memory: the settings are a
// text the decisions' lease-book edits are applied to, so a run builds up
// clients, leases and releases with no file on disk. Whatever arrives, the
// server must neither read nor write out of bounds.
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/request.h"
#include "dhcpsrv/server.h"
#include "dhcpsrv/settings_view.h"
#include "platform/ini_text.h"
#include "trace/trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kDirectLink = "[General]\nIPADDR=169.254.1.1\nSUBNETMASK=255.255.0.0\n"
                                "ROUTER_1=169.254.1.1\nDNS_1=169.254.1.1\nNODETYPE=8\n"
                                "LEASETIME=60\nDOMAINNAME=lan\nWPAD=http://wpad/wpad.dat\n"
                                "[Settings]\nIPBIND_0=169.254.1.1\nIPPOOL_0=169.254.1.2-3\n"
                                "[02-00-00-00-00-01]\nIPADDR=169.254.1.1\nAutoConfig=x\n";

dhcpsrv::DhcpServer& Server() {
    static dhcpsrv::DhcpServer server = [] {
        trace::TraceInit(nullptr, "");
        dhcpsrv::DhcpServer made;
        auto adapter = std::make_unique<dhcpsrv::AdapterSocket>();
        adapter->addressText = "169.254.1.1";
        adapter->address = htonl(0xA9FE0101);
        made.adapters[0] = std::move(adapter);
        made.bindIndexes[0] = 0;
        made.adapterCount = 1;
        return made;
    }();
    return server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::IniDocument settings{std::string(kDirectLink)};
    dhcpsrv::DhcpServer& server = Server();
    std::vector<std::uint8_t> request(dhcpsrv::kRequestBuffer, 255);
    const std::size_t received = std::min(size, dhcpsrv::kReplyBuffer);
    std::memcpy(request.data(), data, received);
    std::vector<std::uint8_t> reply(dhcpsrv::kReplyBuffer, 0);
    // The first byte also picks the vendor-class gate, so both paths are explored.
    server.vendorClass = size > 0 && (data[0] & 1) ? "Dived" : "";
    const dhcpsrv::Decision decision =
        dhcpsrv::Decide(dhcpsrv::SettingsView::FromText(settings.Text()), server, 0, request.data(),
                        reply.data(), 0xA9FE0101);
    if (decision.length < 0 || decision.length > 795)
        std::abort();
    dhcpsrv::ApplyLeaseBookEdits(settings, decision.edits, 1000, "12/12/2026 10:00:00");
    // Many clients would grow the text without end: start again now and then.
    if (settings.Text().size() > 64 * 1024)
        settings = platform::IniDocument(std::string(kDirectLink));
    return 0;
}
