// Request processing on arbitrary datagrams, against the direct-link settings
// file: whatever arrives, the server must neither read nor write out of bounds.
#include "dhcpsrv/request.h"
#include "dhcpsrv/server.h"
#include "settings/settings.h"
#include "trace/trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string folder;

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

dhcpsrv::DhcpServer& Server() {
    static dhcpsrv::DhcpServer server = [] {
        // tmpfs when there is one: every acknowledgement syncs the settings file.
        std::string pattern = "/dev/shm/zelkor-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            pattern = "/tmp/zelkor-fuzz-XXXXXX";
            ::mkdtemp(pattern.data());
        }
        folder = pattern;
        std::atexit(RemoveFolder);
        const std::string ini = pattern + "/dhcpsrv.ini";
        std::ofstream(ini) << "[General]\nIPADDR=169.254.1.1\nSUBNETMASK=255.255.0.0\n"
                              "ROUTER_1=169.254.1.1\nDNS_1=169.254.1.1\nNODETYPE=8\nLEASETIME=60\n"
                              "DOMAINNAME=lan\nWPAD=http://wpad/wpad.dat\n"
                              "[Settings]\nIPBIND_0=169.254.1.1\nIPPOOL_0=169.254.1.2-3\n"
                              "TraceFile=" +
                                  pattern +
                                  "/dhcptrc.txt\n"
                                  "[02-00-00-00-00-01]\nIPADDR=169.254.1.1\nAutoConfig=x\n";
        settings::SetIniPath(ini);
        trace::TraceInit(nullptr, settings::ConfiguredTracePath());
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
    dhcpsrv::DhcpServer& server = Server();
    std::vector<std::uint8_t> request(dhcpsrv::kRequestBuffer, 255);
    const std::size_t received = std::min(size, dhcpsrv::kReplyBuffer);
    std::memcpy(request.data(), data, received);
    std::vector<std::uint8_t> reply(dhcpsrv::kReplyBuffer, 0);
    // The first byte also picks the vendor-class gate, so both paths are explored.
    server.vendorClass = size > 0 && (data[0] & 1) ? "Dived" : "";
    const int n = dhcpsrv::ProcessRequest(server, 0, request.data(), reply.data(), 0xA9FE0101);
    if (n < 0 || n > 795)
        std::abort();
    return 0;
}
