// Whole exchanges against the decisions, in memory: the lease book is a text
// the decisions' edits are applied to and the time a number the test sets, so
// a client goes through its states (offer, acknowledgement, renewal,
// release) with nothing on disk and every stamp exact.
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/decision.h"
#include "dhcpsrv/packet.h"
#include "platform/ini_text.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dhcpsrv::MessageType;

platform::Clock::WallTime At(std::uint32_t seconds) {
    return platform::Clock::WallTime(std::chrono::seconds(seconds));
}

class MemoryServer {
  public:
    MemoryServer() : book(std::string(dhcptest::kDirectLink)) {
        auto adapter = std::make_unique<dhcpsrv::Listener>();
        adapter->addressText = "169.254.1.1";
        adapter->address = htonl(0xA9FE0101);
        adapter->bindIndex = 0;
        server.adapters.push_back(std::move(adapter));
        // Events are data until the server reports them: deciding raises none.
        server.events = [](dhcpsrv::ServerEvent, const std::string&) { ADD_FAILURE(); };
    }

    // The reply to one datagram (empty for none); the decision's edits are applied.
    std::vector<std::uint8_t> Handle(const std::vector<std::uint8_t>& datagram) {
        std::vector<std::uint8_t> reply(dhcpsrv::kReplyBuffer, 0);
        const dhcpsrv::SettingsView view = dhcpsrv::SettingsView::FromText(book.Text());
        const dhcpsrv::DecisionContext context{.view = view,
                                               .server = server,
                                               .serverIdentity = server.adapters[0]->addressText,
                                               .serverAddress = 0xA9FE0101,
                                               .bindIndex = 0,
                                               .now = At(now)};
        last = dhcpsrv::Decide(context, datagram, reply.data());
        dhcpsrv::ApplyLeaseBookEdits(book, last.edits, now, dhcpsrv::LocalTimeText(At(now)));
        reply.resize(static_cast<std::size_t>(last.length));
        return reply;
    }

    std::string Read(const std::string& section, const std::string& key) const {
        return book.ReadString(section, key, "");
    }

    platform::IniDocument book;
    dhcpsrv::DhcpServer server;
    std::uint32_t now = dhcptest::kWallSeconds;
    dhcpsrv::Decision last;
};

// A DHCP client's side: it takes what it is offered, asks for it, renews it
// and gives it back, keeping what the server told it.
class ExchangeClient {
  public:
    ExchangeClient(MemoryServer& server, std::uint8_t last) : server_(server) {
        wire_.mac.back() = last;
    }

    std::string Key() const { return dhcpsrv::ClientKey(wire_.mac.data(), wire_.mac.size()); }

    // The address offered, "" for none.
    std::string Discover() {
        offered_ = Take(server_.Handle(wire_.Request(MessageType::kDiscover)), MessageType::kOffer);
        return offered_;
    }
    // Selecting: asks for the address offered from the server that offered it.
    std::string Request() {
        std::vector<std::vector<std::uint8_t>> options;
        if (!offered_.empty()) {
            options = {dhcptest::Address(offered_.c_str(), 50),
                       dhcptest::Address(serverId_.c_str(), 54)};
        }
        return Bind(server_.Handle(wire_.Request(MessageType::kRequest, options)));
    }
    // Renewing: the address held in ciaddr, neither 50 nor 54.
    std::string Renew() { return Bind(server_.Handle(Holding(MessageType::kRequest))); }
    // Gives the address back; a release is never answered.
    bool Release() {
        const bool answered = !server_.Handle(Holding(MessageType::kRelease)).empty();
        bound_.clear();
        return answered;
    }
    MessageType lastReply() const { return lastReply_; }

  private:
    std::vector<std::uint8_t> Holding(MessageType type) const {
        auto datagram = wire_.Request(type);
        in_addr held{};
        inet_aton(bound_.c_str(), &held);
        std::memcpy(&datagram[12], &held.s_addr, 4);
        return datagram;
    }
    std::string Bind(const std::vector<std::uint8_t>& reply) {
        bound_ = Take(reply, MessageType::kAck);
        return bound_;
    }
    // yiaddr of a reply of the expected type; "" for none or another type.
    std::string Take(const std::vector<std::uint8_t>& reply, MessageType expected) {
        lastReply_ = MessageType{};
        if (reply.empty()) {
            return "";
        }
        const std::uint8_t* type = dhcpsrv::FindOption(reply.data(), reply.size(), 53);
        const std::uint8_t* id = dhcpsrv::FindOption(reply.data(), reply.size(), 54);
        lastReply_ = type ? static_cast<MessageType>(type[2]) : MessageType{};
        if (lastReply_ != expected || id == nullptr) {
            return "";
        }
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, id + 2, text, sizeof text);
        serverId_ = text;
        inet_ntop(AF_INET, &reply[16], text, sizeof text);
        return text;
    }

    MemoryServer& server_;
    dhcptest::Client wire_;
    std::string offered_, serverId_, bound_;
    MessageType lastReply_{};
};

TEST(ExchangeTest, DiscoverOfferRequestAckRenewRelease) {
    MemoryServer server;
    ExchangeClient client(server, 0x55);

    EXPECT_EQ(client.Discover(), "169.254.1.2");
    EXPECT_TRUE(server.last.edits.empty()); // an offer reserves nothing
    ASSERT_EQ(server.last.events.size(), 1u);
    EXPECT_EQ(server.last.events[0].event, dhcpsrv::ServerEvent::AddressHeld);
    EXPECT_EQ(server.last.events[0].address, "169.254.1.2");
    EXPECT_EQ(server.Read(client.Key(), "IPADDR"), "");

    EXPECT_EQ(client.Request(), "169.254.1.2");
    EXPECT_TRUE(server.last.acknowledges);
    EXPECT_EQ(server.Read(client.Key(), "IPADDR"), "169.254.1.2");
    EXPECT_EQ(server.Read(client.Key(), "AutoConfig"), dhcpsrv::LocalTimeText(At(server.now)));
    EXPECT_EQ(server.Read(client.Key(), "LeaseEnd"), std::to_string(dhcptest::kWallSeconds + 60));

    // Half the lease later: the same address, the lease end moved on; the
    // section keeps the stamp of its first acknowledgement.
    const std::string stamp = server.Read(client.Key(), "AutoConfig");
    server.now += 30;
    EXPECT_EQ(client.Renew(), "169.254.1.2");
    EXPECT_EQ(server.Read(client.Key(), "LeaseEnd"), std::to_string(dhcptest::kWallSeconds + 90));
    EXPECT_EQ(server.Read(client.Key(), "AutoConfig"), stamp);

    EXPECT_FALSE(client.Release());
    EXPECT_EQ(server.Read(client.Key(), "IPADDR"), "");
    EXPECT_EQ(client.Discover(), "169.254.1.2"); // free again
}

TEST(ExchangeTest, AFullPoolRefusesUntilALeaseRunsOut) {
    MemoryServer server;
    ExchangeClient a(server, 0xA1), b(server, 0xB2), c(server, 0xC3);
    EXPECT_EQ(a.Discover(), "169.254.1.2");
    EXPECT_EQ(a.Request(), "169.254.1.2");
    EXPECT_EQ(b.Discover(), "169.254.1.3");
    EXPECT_EQ(b.Request(), "169.254.1.3");
    EXPECT_EQ(c.Discover(), ""); // ignored
    EXPECT_EQ(c.Request(), "");
    EXPECT_EQ(c.lastReply(), MessageType::kNak);

    // b renewed, a did not: a's lease is the one taken back.
    server.now += 50;
    EXPECT_EQ(b.Renew(), "169.254.1.3");
    server.now += 11;
    EXPECT_EQ(c.Discover(), "169.254.1.2");
    ASSERT_EQ(server.last.edits.size(), 1u);
    EXPECT_EQ(server.last.edits[0].kind, dhcpsrv::LeaseBookEdit::Kind::kDeleteClient);
    EXPECT_EQ(server.last.edits[0].clientKey, a.Key());
    EXPECT_EQ(c.Request(), "169.254.1.2");
    EXPECT_EQ(server.Read(b.Key(), "IPADDR"), "169.254.1.3");
}

// The handlers one by one: what a request that is not answered leaves alone.
TEST(DecisionTest, UnansweredRequestsLeaveTheLeaseBookAlone) {
    MemoryServer server;
    ExchangeClient holder(server, 0x55);
    ASSERT_EQ(holder.Discover(), "169.254.1.2");
    ASSERT_EQ(holder.Request(), "169.254.1.2");
    const std::string before = server.book.Text();
    dhcptest::Client other;
    other.mac.back() = 0x66;
    dhcptest::Client same;
    same.mac.back() = 0x55;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> datagram;
    };
    const Case cases[] = {
        {"DECLINE", same.Request(MessageType::kDecline)},
        {"INFORM (8)", same.Request(8)},
        {"no option 53", same.Request(0)},
        {"RELEASE without the address", same.Request(MessageType::kRelease)}, // ciaddr 0
        {"RELEASE by an unknown client", other.Request(MessageType::kRelease)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(server.Handle(c.datagram).empty());
        EXPECT_TRUE(server.last.edits.empty());
        EXPECT_EQ(server.book.Text(), before);
    }
}

} // namespace
