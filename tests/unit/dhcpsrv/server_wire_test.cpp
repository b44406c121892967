// The whole server, its supervisor and receive threads, over a wire in
// memory: which addresses it listens on, and an exchange from the datagram's
// arrival to the reply's departure, with nothing leaving the process.
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/packet.h"
#include "dhcpsrv/server.h"
#include "dhcpsrv/wire.h"
#include "platform/netif.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"
#include "tests/unit/dhcpsrv/fake_wire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using dhcpsrv::MessageType;

constexpr unsigned kServed = 2; // ADAPTER of the direct-link file
constexpr unsigned kOffice = 3;

platform::LocalAddress Local(unsigned interfaceIndex, const char* address, std::uint32_t mask) {
    platform::LocalAddress local;
    local.interfaceIndex = interfaceIndex;
    local.ipv4.address = *platform::ParseIpv4(address);
    local.ipv4.mask = mask;
    return local;
}

class ServerWireTest : public dhcptest::DhcpTest {
  protected:
    // Starts the server and lets it reach serving on the direct-link file.
    void Serve(std::size_t listeners) {
        dhcp_.Start();
        // The first rebuild reads the machine's adapters, which have no
        // ADAPTER 2 here: the file is written back as the rebuild makes it for one.
        ASSERT_TRUE(clock_.WaitForBlocked(1));
        WriteIni(dhcptest::kDirectLink);
        clock_.Advance(1000ms);
        ASSERT_TRUE(wire_.WaitServing(listeners));
    }

    // Option 53 of a reply and its yiaddr.
    static std::pair<MessageType, std::string> Read(const dhcptest::FakeWire::Sent& reply) {
        const std::uint8_t* type = dhcpsrv::FindOption(reply.data.data(), reply.data.size(), 53);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reply.data[16], text, sizeof text);
        return {type ? static_cast<MessageType>(type[2]) : MessageType{}, text};
    }

    dhcptest::FakeWire wire_;
    dhcpsrv::Server dhcp_{clock_, wire_, &dhcptest::RecordEvent};
};

TEST_F(ServerWireTest, ListensOnlyOnTheConfiguredAdaptersAddresses) {
    wire_.SetAddresses({Local(1, "127.0.0.1", 0xFF000000u),
                        Local(kOffice, "169.254.9.9", 0xFFFF0000u), // starts alike, wrong adapter
                        Local(kServed, "169.254.1.1", 0xFFFF0000u),
                        Local(kOffice, "192.168.1.5", 0xFFFFFF00u),
                        Local(kServed, "169.254.7.7", 0xFFFF0000u)});
    Serve(2);
    const std::vector<dhcpsrv::Listener> listeners = wire_.Listeners();
    ASSERT_EQ(listeners.size(), 2u);
    EXPECT_EQ(listeners[0].addressText, "169.254.1.1");
    EXPECT_EQ(listeners[1].addressText, "169.254.7.7");
    for (const dhcpsrv::Listener& listener : listeners) {
        EXPECT_EQ(listener.interfaceIndex, kServed);
        EXPECT_EQ(listener.mask, 0xFFFF0000u);
        EXPECT_EQ(listener.bindIndex, 0);
    }
    dhcp_.Stop();
}

TEST_F(ServerWireTest, AnswersDiscoverAndRequestThroughTheWire) {
    wire_.SetAddresses({Local(kServed, "169.254.1.1", 0xFFFF0000u)});
    Serve(1);
    const dhcptest::Client client;

    wire_.Deliver(0, client.Request(MessageType::kDiscover));
    const std::optional<dhcptest::FakeWire::Sent> offer = wire_.NextSent();
    ASSERT_TRUE(offer);
    EXPECT_EQ(Read(*offer), std::make_pair(MessageType::kOffer, std::string("169.254.1.2")));
    EXPECT_EQ(offer->port, dhcpsrv::kClientPort);
    EXPECT_EQ(offer->interfaceIndex, kServed);
    EXPECT_EQ(offer->source, 0xA9FE0101u);
    EXPECT_EQ(offer->data.size(), 300u);               // padded to the minimum length
    EXPECT_EQ(Get("02-11-22-33-44-55", "IPADDR"), ""); // an offer books nothing

    wire_.Deliver(0, client.Request(MessageType::kRequest, {dhcptest::Address("169.254.1.2", 50),
                                                            dhcptest::Address("169.254.1.1", 54)}));
    const std::optional<dhcptest::FakeWire::Sent> ack = wire_.NextSent();
    ASSERT_TRUE(ack);
    EXPECT_EQ(Read(*ack), std::make_pair(MessageType::kAck, std::string("169.254.1.2")));
    // The acknowledgement leaves only once the lease book holds it.
    EXPECT_EQ(Get("02-11-22-33-44-55", "IPADDR"), "169.254.1.2");
    // The lease runs from the clock's wall time: one settling second after the start.
    EXPECT_EQ(Get("02-11-22-33-44-55", "LeaseEnd"), std::to_string(dhcptest::kWallSeconds + 61));
    dhcp_.Stop();
}

} // namespace
