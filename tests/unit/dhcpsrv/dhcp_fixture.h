// A settings file, a trace and an event recorder for the DHCP server tests,
// and a client that builds requests the way a DHCP client sends them.
#pragma once

#include "dhcpsrv/batch.h"
#include "dhcpsrv/decision.h"
#include "dhcpsrv/packet.h"
#include "dhcpsrv/server.h"
#include "dhcpsrv/server_events.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_lines.h"
#include "trace/trace.h"

#include <array>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace dhcptest {

// The server's event hook is a plain function, so what it records is process-wide.
inline std::mutex recordMutex;
inline std::vector<std::string> events;

inline void RecordEvent(dhcpsrv::ServerEvent event, const std::string& address) {
    std::lock_guard lock(recordMutex);
    events.push_back(std::to_string(static_cast<int>(event)) +
                     (address.empty() ? "" : " " + address));
}

// The wall time the tests' server sees: lease ends are this plus the lease.
inline constexpr std::uint32_t kWallSeconds = 1800000000;

// The file as the server rebuilds it for the direct link.
inline const char* kDirectLink = "[General]\n"
                                 "ShutDownIncorrect=0\n"
                                 "ADAPTER=2   ; Do not modify manualy\n"
                                 "IPADDR=169.254.1.1\n"
                                 "SUBNETMASK=255.255.0.0\n"
                                 "ROUTER_1=169.254.1.1\n"
                                 "DNS_1=169.254.1.1\n"
                                 "NODETYPE=8\n"
                                 "LEASETIME=60\n"
                                 "[Settings]\n"
                                 "IPBIND_0=169.254.1.1\n"
                                 "IPPOOL_0=169.254.1.2-3\n"
                                 "[02-00-00-00-00-01]\n"
                                 "IPADDR=169.254.1.1\n"
                                 "AutoConfig=12/12/2026 10:00:00\n"
                                 "LEASETIME=604800\n";

class DhcpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings::SetIniPath(Ini());
        WriteIni(kDirectLink);
        platform::WriteProfileString(Ini(), "Settings", "TraceFile", "dhcptrc.txt");
        settings::InitTrace(traced_.Sink());
        {
            std::lock_guard lock(recordMutex);
            events.clear();
        }
        server_.events = &RecordEvent;
        clock_.SetWallTime(platform::Clock::WallTime(std::chrono::seconds(kWallSeconds)));
        server_.clock = &clock_;
        AddAdapter("169.254.1.1", 0);
    }
    void TearDown() override { settings::InitTrace(nullptr); }

    std::string Ini() const { return (temp_ / "dhcpsrv.ini").string(); }
    void WriteIni(const std::string& text) const {
        std::ofstream(Ini(), std::ios::binary | std::ios::trunc) << text;
    }
    std::string ReadIni() const {
        std::ifstream in(Ini(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void Set(const std::string& section, const std::string& key, const std::string& value) const {
        platform::WriteProfileString(Ini(), section, key, value);
    }
    std::string Get(const std::string& section, const std::string& key) const {
        return platform::ReadProfileString(Ini(), section, key, "");
    }

    void AddAdapter(const std::string& address, int bindIndex) {
        auto adapter = std::make_unique<dhcpsrv::Listener>();
        adapter->addressText = address;
        in_addr parsed{};
        inet_aton(address.c_str(), &parsed);
        adapter->address = parsed.s_addr;
        adapter->bindIndex = bindIndex;
        server_.adapters.push_back(std::move(adapter));
    }

    std::vector<std::string> Traced() const { return traced_.Lines(); }
    static std::vector<std::string> Events() {
        std::lock_guard lock(recordMutex);
        return events;
    }
    bool WasTraced(const std::string& text) const {
        const auto lines = Traced();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    void ClearRecords() {
        traced_.Clear();
        std::lock_guard lock(recordMutex);
        events.clear();
    }

    testsupport::TraceLines traced_;
    testsupport::TempDir temp_{"zelkor-dhcp"};
    platform::FakeClock clock_;
    dhcpsrv::DhcpServer server_;
};

// One DHCP client with a hardware address.
// Requests as one batch for the server at 169.254.1.1, each with a zeroed
// reply buffer that lives as long as the batch.
struct Batch {
    explicit Batch(const std::vector<std::vector<std::uint8_t>>& requests)
        : replies(requests.size(), std::vector<std::uint8_t>(dhcpsrv::kReplyBuffer, 0)),
          items(requests.size()) {
        for (std::size_t i = 0; i < requests.size(); ++i) {
            items[i].serverAddress = 0xA9FE0101;
            items[i].request = requests[i];
            items[i].reply = replies[i].data();
        }
    }
    std::vector<std::vector<std::uint8_t>> replies;
    std::vector<dhcpsrv::BatchRequest> items;
};

struct Client {
    static constexpr std::array<std::uint8_t, 6> kDefaultMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Filled from an array: GCC 12 at -O2 misreads an initializer list here.
    std::vector<std::uint8_t> mac =
        std::vector<std::uint8_t>(kDefaultMac.begin(), kDefaultMac.end());

    std::vector<std::uint8_t> Request(dhcpsrv::MessageType type,
                                      const std::vector<std::vector<std::uint8_t>>& options = {},
                                      std::uint32_t giaddr = 0) const {
        return Request(static_cast<int>(type), options, giaddr);
    }

    // The request as sent: header, cookie, the options and the end mark.
    // type is the byte of option 53, any value; 0 leaves the option out.
    std::vector<std::uint8_t> Request(int type,
                                      const std::vector<std::vector<std::uint8_t>>& options = {},
                                      std::uint32_t giaddr = 0) const {
        std::vector<std::uint8_t> packet(240, 0);
        packet.reserve(4097); // also spares GCC 12 at -O2 a false bounds warning on growth
        packet[0] = 1;
        packet[1] = 1;
        packet[2] = static_cast<std::uint8_t>(mac.size());
        const std::uint8_t xid[] = {0xDE, 0xAD, 0xBE, 0xEF};
        std::memcpy(&packet[4], xid, 4);
        packet[8] = 0x00;
        packet[9] = 0x07;  // secs
        packet[10] = 0x80; // broadcast flag
        std::memcpy(&packet[24], &giaddr, 4);
        std::copy(mac.begin(), mac.end(), packet.begin() + 28);
        const std::uint8_t cookie[] = {99, 130, 83, 99};
        std::memcpy(&packet[236], cookie, 4);
        if (type > 0) {
            const std::uint8_t messageType[] = {53, 1, static_cast<std::uint8_t>(type)};
            packet.insert(packet.end(), std::begin(messageType), std::end(messageType));
        }
        for (const auto& option : options)
            packet.insert(packet.end(), option.begin(), option.end());
        packet.push_back(255);
        return packet;
    }
};

inline std::vector<std::uint8_t> Address(const char* text, std::uint8_t code) {
    in_addr parsed{};
    inet_aton(text, &parsed);
    std::vector<std::uint8_t> option{code, 4, 0, 0, 0, 0};
    std::memcpy(&option[2], &parsed.s_addr, 4);
    return option;
}

inline std::vector<std::uint8_t> Seconds(std::uint32_t value, std::uint8_t code = 51) {
    return {code,
            4,
            static_cast<std::uint8_t>(value >> 24),
            static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

inline std::vector<std::uint8_t> Text(std::uint8_t code, const std::string& text) {
    // Sized first: GCC 12 at -O3 mistakes an insert after the two bytes for an overread.
    std::vector<std::uint8_t> option(2 + text.size());
    option[0] = code;
    option[1] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), option.begin() + 2);
    return option;
}

} // namespace dhcptest
