/*
 * Tests the request path: ParseRequest decoding a datagram, ProcessRequest building offers,
 * acknowledgements and naks into a reply buffer while editing the lease book, and Decide working
 * on an in-memory book. RequestTest feeds requests built by dhcptest::Client through Process, then
 * reads back the reply bytes, the settings sections, the trace lines and the raised events.
 * Replies are checked byte by byte: the 240-byte head, the option list after it, and WireLength's
 * padding for the send. The host-name test runs in a child process so the host names it sets stay
 * out of the test process.
 */
#include "dhcpsrv/batch.h"
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/decision.h"
#include "dhcpsrv/packet.h"
#include "tests/support/in_child.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>
#include <sched.h>
#include <unistd.h>
#include <utility>

using dhcptest::Address;
using dhcptest::Client;
using dhcptest::Seconds;
using dhcptest::Text;
using ::testing::ElementsAreArray;

namespace {

// client_ is the requester in most tests; its section in the lease book is 02-11-22-33-44-55.
class RequestTest : public dhcptest::DhcpTest {
  protected:
    // The reply as built, empty for none.
    std::vector<std::uint8_t> Process(const std::vector<std::uint8_t>& request, int adapter = 0) {
        // ProcessRequest returns the reply length, 0 for no reply, and the buffer is cut to it, so
        // an empty result means the request was dropped.
        std::vector<std::uint8_t> reply(dhcpsrv::kReplyBuffer, 0);
        // The adapter's address is stored in network byte order while ProcessRequest takes host
        // order, hence ntohl.
        const std::uint32_t serverAddress = ntohl(server_.adapters[adapter]->address);
        const int n =
            dhcpsrv::ProcessRequest(server_, adapter, request, reply.data(), serverAddress);
        reply.resize(static_cast<std::size_t>(n));
        return reply;
    }
    static std::vector<std::uint8_t> Options(const std::vector<std::uint8_t>& reply) {
        // Options start at byte 240: the 236-byte fixed header plus the 4-byte magic cookie.
        return {reply.begin() + 240, reply.end()};
    }
    static std::uint32_t Lease(const std::vector<std::uint8_t>& reply) {
        // FindOption points at the option's code byte, so the 4-byte value is read big-endian from
        // bytes 2 to 5; a missing option fails the expectation and yields 0.
        const std::uint8_t* option = dhcpsrv::FindOption(reply.data(), reply.size(), 51);
        EXPECT_NE(option, nullptr);
        return option
                   ? (std::uint32_t{option[2]} << 24 | option[3] << 16 | option[4] << 8 | option[5])
                   : 0;
    }
    Client client_;
};

TEST_F(RequestTest, OffersAndAcknowledgesTheDirectLinkAddressToTheByte) {
    // An unknown client's discover gets the first pool address, with mask, router, DNS and server
    // identifier from the direct-link settings and a 60-second lease.
    const auto offer = Process(client_.Request(dhcpsrv::MessageType::kDiscover));
    const std::vector<std::uint8_t> options = {53, 1, 2,               // offer
                                               1,  4, 255, 255, 0, 0,  // mask
                                               3,  4, 169, 254, 1, 1,  // router
                                               46, 1, 8,               // node type
                                               6,  4, 169, 254, 1, 1,  // DNS
                                               51, 4, 0,   0,   0, 60, // lease
                                               54, 4, 169, 254, 1, 1,  // server identifier
                                               255};
    EXPECT_THAT(Options(offer), ElementsAreArray(options));
    ASSERT_EQ(offer.size(), 240 + options.size());
    EXPECT_EQ(offer[0], 2);                                        // op
    EXPECT_THAT(std::vector(offer.begin() + 4, offer.begin() + 8), // xid
                ElementsAreArray({0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(offer[8] | offer[9], 0);                               // secs
    EXPECT_EQ(offer[10], 0x80);                                      // flags
    EXPECT_THAT(std::vector(offer.begin() + 16, offer.begin() + 20), // yiaddr
                ElementsAreArray({169, 254, 1, 2}));
    EXPECT_THAT(std::vector(offer.begin() + 28, offer.begin() + 34), ElementsAreArray(client_.mac));
    EXPECT_EQ(Get("02-11-22-33-44-55", "IPADDR"), ""); // an offer stores nothing

    // The request names the offered address (option 50) and this server (option 54), so it is
    // acknowledged.
    auto request = client_.Request(dhcpsrv::MessageType::kRequest,
                                   {Address("169.254.1.2", 50), Address("169.254.1.1", 54)});
    const auto ack = Process(request);
    ASSERT_EQ(ack.size(), offer.size());
    // Byte 242 is option 53's value; all later bytes equal the offer's, so only the message type
    // differs.
    EXPECT_EQ(ack[242], static_cast<std::uint8_t>(dhcpsrv::MessageType::kAck));
    EXPECT_TRUE(std::equal(ack.begin() + 243, ack.end(), offer.begin() + 243));
    // The lease book: the new client's section with its lease end.
    EXPECT_EQ(Get("02-11-22-33-44-55", "IPADDR"), "169.254.1.2");
    EXPECT_FALSE(Get("02-11-22-33-44-55", "AutoConfig").empty());
    // The lease end is the wall time in seconds plus the 60-second lease.
    EXPECT_EQ(Get("02-11-22-33-44-55", "LeaseEnd"), std::to_string(dhcptest::kWallSeconds + 60));
}

// The server-name field holds the host name's first label, at most 15
// characters: seen with fixed host names, set in a child's own UTS namespace.
TEST_F(RequestTest, ServerNameIsTheHostNameCutAtTheFirstDotAndAt15Characters) {
    // Each pair is the host name set and the server-name field expected in the offer.
    const std::pair<std::string, std::string> cases[] = {
        {"laptop", "laptop"},
        {"laptop.example.org", "laptop"},
        {"abcdefghijklmno", "abcdefghijklmno"},
        {"abcdefghijklmnop", "abcdefghijklmno"},
        {"abcdefghijklmnopqrstu.example", "abcdefghijklmno"},
        {"a.bcdefghijklmnopqrstu", "a"},
    };
    std::string expected;
    for (const auto& c : cases)
        expected += c.second + '\n';
    const std::string names = testsupport::RunInChild([&]() -> std::string {
        // Without root, a user namespace of its own gives the right to name the host.
        const int spaces = ::geteuid() == 0 ? CLONE_NEWUTS : CLONE_NEWUSER | CLONE_NEWUTS;
        // On failure the child returns the error text instead of the names; the parent turns that
        // into a skip when not running as root.
        if (::unshare(spaces) != 0)
            return std::string("no namespace: ") + std::strerror(errno);
        std::string seen;
        for (const auto& c : cases) {
            if (::sethostname(c.first.data(), c.first.size()) != 0)
                return "sethostname failed";
            const auto offer = Process(client_.Request(dhcpsrv::MessageType::kDiscover));
            // The server-name field spans bytes 44 to 107, so a reply shorter than 108 cannot hold
            // it.
            if (offer.size() < 108)
                return "no offer";
            const auto* field = reinterpret_cast<const char*>(&offer[44]);
            // strnlen stops at the field's 64 bytes even if it holds no zero.
            seen.append(field, ::strnlen(field, 64)) += '\n';
        }
        return seen;
    });
    // rfind with position 0 tests for the prefix only.
    if (names.rfind("no namespace", 0) == 0 && ::geteuid() != 0)
        GTEST_SKIP() << names << ": no host name of the test's own without root";
    EXPECT_EQ(names, expected);
}

TEST_F(RequestTest, PutsEveryOptionInItsPlaceWithItsLength) {
    // The client's own section gives address, domain, name and ROUTER_2, while [General] gives
    // WINS, ROUTER_4, next server, boot file, WPAD and node type, so the offer shows how the two
    // sources merge.
    Set("02-11-22-33-44-55", "IPADDR", "10.1.2.3");
    Set("02-11-22-33-44-55", "DOMAINNAME", "lan");
    Set("02-11-22-33-44-55", "NAME", "a-name-longer-than-fourteen");
    Set("02-11-22-33-44-55", "ROUTER_2", "10.1.2.254");
    Set("General", "WINS_1", "10.9.9.9");
    Set("General", "ROUTER_4", "10.4.4.4"); // after a gap: not used
    Set("General", "NEXTSERVER", "10.7.7.7");
    Set("General", "BOOTFILE", "boot.bin");
    Set("General", "WPAD", "http://w/p");
    Set("General", "NODETYPE", "12");
    const auto offer = Process(client_.Request(dhcpsrv::MessageType::kDiscover));
    // The name is cut to 14 characters plus a zero (length 15); "lan" also gets a zero (length 4),
    // as does the WPAD text (10 + 1 = 11). The router list takes ROUTER_1 from [General], then the
    // client's ROUTER_2, and stops at the absent ROUTER_3.
    const std::vector<std::uint8_t> options = {
        53, 1, 2, 1, 4, 255, 255, 0, 0, //
        15, 4, 'l', 'a', 'n', 0,        // domain
        12, 15, 'a', '-', 'n', 'a', 'm', 'e', '-', 'l', 'o', 'n', 'g', 'e', 'r', '-', 0, 3, 8, 169,
        254, 1, 1, 10, 1, 2, 254, // ROUTER_1 from [General],
                                  // ROUTER_2 own
        44, 4, 10, 9, 9, 9,       // WINS
        46, 1, 1,                 // "12": only the first digit counts
        6, 4, 169, 254, 1, 1,     //
        51, 4, 0, 0, 0, 60,       //
        54, 4, 169, 254, 1, 1,    //
        252, 11, 'h', 't', 't', 'p', ':', '/', '/', 'w', '/', 'p', 0, //
        255};
    EXPECT_THAT(Options(offer), ElementsAreArray(options));
    EXPECT_THAT(std::vector(offer.begin() + 16, offer.begin() + 24),
                ElementsAreArray({10, 1, 2, 3, 10, 7, 7, 7})); // yiaddr, siaddr
    // The boot file sits in the file field at byte 108, right after the server name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&offer[108])), "boot.bin");
    EXPECT_EQ(dhcptest::DhcpTest::Events(), std::vector<std::string>{"2 10.1.2.3"});
}

TEST_F(RequestTest, RefusesWithA244ByteNakThatGoesOutPadded) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> options;
        std::vector<std::string> traces;
    };
    // Both cases below come back as a nak rather than silence.
    Set("02-11-22-33-44-55", "IPADDR", "169.254.1.2");
    const Case cases[] = {
        {"another server",
         {Address("169.254.9.9", 54)},
         {"Client is looking for a different DHCP server\r\n",
          "Reject request for not configured clients\r\n"}},
        {"another address",
         {Address("169.254.1.3", 50)},
         {"Reject request because client asks for another address\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dhcptest::DhcpTest::ClearRecords();
        const auto request = client_.Request(dhcpsrv::MessageType::kRequest, c.options);
        const auto nak = Process(request);
        // A nak is the 240-byte head plus option 53 with value 6 and the end mark: 244 bytes.
        ASSERT_EQ(nak.size(), 244u);
        EXPECT_THAT(Options(nak), ElementsAreArray({53, 1, 6, 255}));
        EXPECT_EQ(nak[0], 2);
        // Apart from op, header bytes 1 to 239 are the request's own.
        EXPECT_TRUE(std::equal(nak.begin() + 1, nak.begin() + 240, request.begin() + 1));
        for (const std::string& text : c.traces)
            EXPECT_TRUE(WasTraced(text)) << text;
    }
    // WireLength pads a 244-byte reply up to the second value, 300, caps that at 4096, and never
    // sends fewer bytes than were built: 400 stays 400.
    EXPECT_EQ(dhcpsrv::WireLength(244, 300), 300u);
    EXPECT_EQ(dhcpsrv::WireLength(244, 5000), 4096u);
    EXPECT_EQ(dhcpsrv::WireLength(400, 300), 400u);
}

TEST_F(RequestTest, GrantsTheSmallerOfTheConfiguredAndTheRequestedLease) {
    struct Case {
        const char* leaseTime; // in [General]; nullptr: none anywhere
        std::optional<std::uint32_t> requested;
        std::uint32_t granted;
    };
    // The grant is the smaller of LEASETIME and option 51; with no LEASETIME, or one like "abc"
    // that gives no number, the client's wish stands, or 0xFFFFFFFF when it asked for none; "90x"
    // counts as 90 from its leading digits.
    const Case cases[] = {
        {"60", 30, 30},
        {"60", 120, 60},
        {nullptr, std::nullopt, 0xFFFFFFFFu},
        {"abc", 30, 30},
        {"abc", std::nullopt, 0xFFFFFFFFu},
        {"90x", std::nullopt, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaseTime ? c.leaseTime : "none");
        if (c.leaseTime)
            Set("General", "LEASETIME", c.leaseTime);
        else
            platform::DeleteProfileKey(Ini(), "General", "LEASETIME");
        std::vector<std::vector<std::uint8_t>> options;
        if (c.requested)
            options.push_back(Seconds(*c.requested));
        EXPECT_EQ(Lease(Process(client_.Request(dhcpsrv::MessageType::kDiscover, options))),
                  c.granted);
        // Offer and acknowledgement carry the same grant; only the request writes LeaseEnd.
        EXPECT_EQ(Lease(Process(client_.Request(dhcpsrv::MessageType::kRequest, options))),
                  c.granted);
        const std::string leaseEnd = Get("02-11-22-33-44-55", "LeaseEnd");
        // An infinite grant is stored as 4294967295 itself, not as wall time plus the grant.
        if (c.granted == 0xFFFFFFFFu)
            EXPECT_EQ(leaseEnd, "4294967295"); // an infinite lease never runs out
        else
            EXPECT_EQ(leaseEnd, std::to_string(dhcptest::kWallSeconds + c.granted));
    }
}

TEST_F(RequestTest, VendorClassGateDecidesAboutAutoConfiguration) {
    // With vendorClass set, an unknown client is auto-configured only when option 60 matches
    // exactly, case included: "dived" does not match "Dived".
    server_.vendorClass = "Dived";
    struct Case {
        const char* what;
        dhcpsrv::MessageType type;
        std::vector<std::vector<std::uint8_t>> options;
        std::size_t replyLength;
        std::vector<std::string> traces;
    };
    // Without a match a discover gets no reply at all while a request gets a 244-byte nak; a match
    // gives the full 277-byte offer.
    const Case cases[] = {
        {"discover without class",
         dhcpsrv::MessageType::kDiscover,
         {},
         0,
         {"No Vendor class found\r\n", "Silently ignore request from not configured client\r\n"}},
        {"request with the wrong class",
         dhcpsrv::MessageType::kRequest,
         {Text(60, "dived")},
         244,
         {"Vendor class mismatch (dived)\r\n", "Reject request for not configured clients\r\n"}},
        {"request with a class holding a line break",
         dhcpsrv::MessageType::kRequest,
         {Text(60, "di\r\n[12/13/2026 20:00:00] ved")},
         244,
         {R"(Vendor class mismatch (di\x0D\x0A[12/13/2026 20:00:00] ved))"
          "\r\n",
          "Reject request for not configured clients\r\n"}},
        {"discover with the class",
         dhcpsrv::MessageType::kDiscover,
         {Text(60, "Dived")},
         277,
         {"Perform auto configuration\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dhcptest::DhcpTest::ClearRecords();
        EXPECT_EQ(Process(client_.Request(c.type, c.options)).size(), c.replyLength);
        // In the line-break case, CR and LF in the class show in the trace as \x0D\x0A, so the
        // entry stays on one line.
        for (const std::string& text : c.traces)
            EXPECT_TRUE(WasTraced(text)) << text;
    }
    // IgnoreUnknownClients turns the nak for a non-matching request into no reply.
    Set("Settings", "IgnoreUnknownClients", "1");
    EXPECT_TRUE(Process(client_.Request(dhcpsrv::MessageType::kRequest, {Text(60, "x")})).empty());
}

TEST_F(RequestTest, ReleaseDeletesOnlyAutoConfiguredClients) {
    Client byHand;
    byHand.mac = {0x02, 0xAA, 0, 0, 0, 1};
    Set("02-AA-00-00-00-01", "IPADDR", "169.254.1.3");
    // A request from the unknown client auto-configures it with .2 and acknowledges, writing its
    // section.
    Process(client_.Request(dhcpsrv::MessageType::kRequest)); // auto-configured and acknowledged
    ASSERT_EQ(Get("02-11-22-33-44-55", "IPADDR"), "169.254.1.2");

    // A release names the address it gives back; one naming another address,
    // or none, is not from the holder and leaves the lease book alone.
    const auto release = [](const Client& client, const char* ciaddr) {
        // ciaddr sits at bytes 12 to 15; inet_aton fills s_addr in network order, so memcpy writes
        // it as it goes on the wire.
        auto request = client.Request(dhcpsrv::MessageType::kRelease);
        in_addr parsed{};
        inet_aton(ciaddr, &parsed);
        std::memcpy(&request[12], &parsed.s_addr, 4);
        return request;
    };
    for (const char* other : {"0.0.0.0", "169.254.1.3"}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(Process(release(client_, other)).empty());
        EXPECT_EQ(Get("02-11-22-33-44-55", "IPADDR"), "169.254.1.2");
    }
    // The hand-set client releases its own address, yet its section has no AutoConfig and stays.
    EXPECT_TRUE(Process(release(byHand, "169.254.1.3")).empty());
    EXPECT_TRUE(Process(release(client_, "169.254.1.2")).empty());
    EXPECT_EQ(Get("02-AA-00-00-00-01", "IPADDR"), "169.254.1.3");
    EXPECT_EQ(Get("02-AA-00-00-00-01", "LeaseEnd"), ""); // set by hand: no lease book
    EXPECT_EQ(Get("02-11-22-33-44-55", "IPADDR"), "");
    EXPECT_TRUE(WasTraced("Delete auto-config client with physical address 02-11-22-33-44-55\r\n"));
}

TEST_F(RequestTest, IgnoresWhatItDoesNotServe) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
        const char* traced; // the name in "DHCP message = %s"
    };
    Client tooLong;
    // A 17-byte hardware address is more than chaddr's 16 bytes hold.
    tooLong.mac.assign(17, 0x01);
    Client none;
    none.mac.clear();
    // Types 0 and 8 have no name, so the trace shows their number; decline and offer are named yet
    // still go unanswered.
    const Case cases[] = {
        {"no option 53", client_.Request(0), "0"},
        {"inform", client_.Request(8), "8"},
        {"decline", client_.Request(dhcpsrv::MessageType::kDecline), "DHCPDECLINE"},
        {"an offer coming back", client_.Request(dhcpsrv::MessageType::kOffer), "DHCPOFFER"},
        {"hlen above 16", tooLong.Request(dhcpsrv::MessageType::kDiscover), "DHCPDISCOVER"},
        {"no hardware address", none.Request(dhcpsrv::MessageType::kRequest), "DHCPREQUEST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dhcptest::DhcpTest::ClearRecords();
        EXPECT_TRUE(Process(c.request).empty());
        EXPECT_TRUE(WasTraced(std::string("DHCP message = ") + c.traced + "\r\n"));
    }
    // None of these requests wrote the client's section.
    EXPECT_EQ(Get("02-11-22-33-44-55", "IPADDR"), "");
}

TEST_F(RequestTest, RaisesEvent2OnlyForClientsAwayFromTheServerAddress) {
    Client laptop;
    laptop.mac = {0x02, 0, 0, 0, 0, 0x01}; // the section the rebuild writes for the own adapter
    // A discover from the server's own section gets a full offer but raises no event.
    EXPECT_EQ(Process(laptop.Request(dhcpsrv::MessageType::kDiscover)).size(), 277u);
    EXPECT_TRUE(dhcptest::DhcpTest::Events().empty());
    Process(client_.Request(dhcpsrv::MessageType::kDiscover));
    Process(client_.Request(dhcpsrv::MessageType::kRequest));
    Process(
        client_.Request(dhcpsrv::MessageType::kDiscover)); // now configured: the lookup reports it
    EXPECT_EQ(dhcptest::DhcpTest::Events(),
              (std::vector<std::string>{"2 169.254.1.2", "2 169.254.1.2", "2 169.254.1.2"}));
}

TEST_F(RequestTest, MalformedDatagramsGetNoReplyAndOneTraceLine) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
        const char* traced;
    };
    // Each case breaks one header byte: op at 0 set to something other than a request, the
    // cookie's first byte at 236, or hlen at 2 outside 1 to 16.
    const Case cases[] = {
        {"a reply (op 2)", 0, 2, "Invalid request ignored (not a request)\r\n"},
        {"op 0", 0, 0, "Invalid request ignored (not a request)\r\n"},
        {"no magic cookie", 236, 0, "Invalid request ignored (no magic cookie)\r\n"},
        {"hlen 0", 2, 0, "Invalid request ignored (hardware address length)\r\n"},
        {"hlen 17", 2, 17, "Invalid request ignored (hardware address length)\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = client_.Request(dhcpsrv::MessageType::kDiscover);
        request[c.offset] = c.value;
        // ParseRequest reports the fault itself; Process is then checked to trace the reason
        // exactly once.
        EXPECT_NE(dhcpsrv::ParseRequest(request).fault, dhcpsrv::RequestFault::kNone);
        dhcptest::DhcpTest::ClearRecords();
        EXPECT_TRUE(Process(request).empty());
        const auto lines = Traced();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.traced)), 1);
    }
}

// Only the bytes received are read: a datagram that ends before the options
// is dropped, and an option the end cuts off is absent, not filled in.
TEST_F(RequestTest, ReadsNothingPastTheEndOfTheDatagram) {
    const auto whole = client_.Request(dhcpsrv::MessageType::kDiscover);
    // A 0-byte datagram has no op to read and is not a request; 1 or 239 bytes have op but end
    // before the cookie, which ParseRequest reports as too short.
    const std::pair<std::size_t, const char*> cuts[] = {
        {0, "Invalid request ignored (not a request)\r\n"},
        {1, "Invalid request ignored (no magic cookie)\r\n"},
        {239, "Invalid request ignored (no magic cookie)\r\n"},
    };
    for (const auto& [length, traced] : cuts) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> cut(whole.begin(),
                                            whole.begin() + static_cast<long>(length));
        EXPECT_EQ(dhcpsrv::ParseRequest(cut).fault, length == 0 ? dhcpsrv::RequestFault::kNotRequest
                                                                : dhcpsrv::RequestFault::kTooShort);
        dhcptest::DhcpTest::ClearRecords();
        EXPECT_TRUE(Process(cut).empty());
        // Each dropped datagram leaves exactly three trace lines: the adapter's notice, the
        // reason, and "Request ignored".
        EXPECT_EQ(Traced(), std::vector<std::string>(
                                {"Adapter 0 [169.254.1.1] has recognized an incoming request\r\n",
                                 traced, "Request ignored\r\n"}));
    }
    // Options 60 and 51 whose data the datagram's end cuts off.
    for (const std::uint8_t code : {std::uint8_t{60}, std::uint8_t{51}}) {
        auto request = client_.Request(dhcpsrv::MessageType::kDiscover, {Text(code, "Dived")});
        // The option's length byte still claims 5 data bytes the datagram no longer holds, so its
        // field stays empty while option 53, earlier in the list, still gives type 1.
        request.resize(request.size() - 4); // "ed" and the end mark lost
        const dhcpsrv::Packet parsed = dhcpsrv::ParseRequest(request);
        ASSERT_EQ(parsed.fault, dhcpsrv::RequestFault::kNone);
        EXPECT_EQ(parsed.type, 1);
        EXPECT_FALSE(parsed.vendorClass);
        EXPECT_FALSE(parsed.leaseTime);
    }
}

TEST(ParseRequestTest, TakesOptionsOnlyWithTheirLengthRight) {
    // Each option list is followed by the end mark and 255s, as received.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> options;
        int type;
        bool requested; // option 50 taken
        bool lease;     // option 51 taken
        bool serverId;  // option 54 taken
    };
    // Option 53 is taken when it has at least one data byte, the first being the type; 50, 51 and
    // 54 only with length exactly 4. A wrong length still moves the walk by the stated length, so
    // a short 50 does not swallow the 54 after it, and 53 of length 0 steps straight to 50.
    const Case cases[] = {
        {"all well formed",
         {53, 1, 3, 50, 4, 1, 2, 3, 4, 51, 4, 0, 0, 0, 9, 54, 4, 5, 6, 7, 8},
         3,
         true,
         true,
         true},
        {"53 empty", {53, 0, 50, 4, 1, 2, 3, 4}, 0, true, false, false},
        {"53 longer", {53, 2, 1, 7}, 1, false, false, false},
        {"50 short: the next option's bytes are not taken",
         {53, 1, 3, 50, 3, 1, 2, 3, 54, 4, 5, 6, 7, 8},
         3,
         false,
         false,
         true},
        {"51 long", {53, 1, 1, 51, 5, 0, 0, 0, 9, 0}, 1, false, false, false},
        {"54 at the end of the data", {53, 1, 3, 54, 2, 5, 6}, 3, false, false, false},
    };
    Client client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> options = c.options;
        // As in the "no option 53" case, type 0 leaves option 53 to the listed options.
        const auto request = client.Request(0, {options});
        const dhcpsrv::Packet parsed = dhcpsrv::ParseRequest(request);
        ASSERT_EQ(parsed.fault, dhcpsrv::RequestFault::kNone);
        EXPECT_EQ(parsed.type, c.type);
        EXPECT_EQ(parsed.requestedAddress.has_value(), c.requested);
        EXPECT_EQ(parsed.leaseTime.has_value(), c.lease);
        EXPECT_EQ(parsed.serverId.has_value(), c.serverId);
        // Every case still reads the client's six-byte hardware address.
        EXPECT_EQ(parsed.hardwareAddress.size(), 6u);
    }
    // The vendor class stops at its first zero byte: "Dived\0x" parses as "Dived".
    const auto request = client.Request(1, {Seconds(90), Text(60, std::string("Dived\0x", 7))});
    const dhcpsrv::Packet parsed = dhcpsrv::ParseRequest(request);
    EXPECT_EQ(parsed.leaseTime, std::optional<std::uint32_t>(90));
    EXPECT_EQ(parsed.vendorClass, std::optional<std::string>("Dived"));
}

TEST(DecideTest, RunsInMemoryAndListsTheLeaseBookEditsOfEachRequest) {
    const testsupport::TempDir temp{"zelkor-decide"};
    // The settings path names a file never created; the final check that it still does not exist
    // shows the decisions touched only the in-memory book.
    const std::string nowhere = (temp / "dhcpsrv.ini").string();
    settings::SetIniPath(nowhere); // no file: everything comes from the text
    dhcpsrv::DhcpServer server;
    auto adapter = std::make_unique<dhcpsrv::Listener>();
    adapter->addressText = "169.254.1.1";
    adapter->address = htonl(0xA9FE0101);
    server.adapters.push_back(std::move(adapter));
    // Both pool addresses held; .2's lease ran out at 500, before the decisions' 1000.
    platform::IniDocument book{std::string(dhcptest::kDirectLink) +
                               "[02-00-00-00-00-02]\nIPADDR=169.254.1.2\nAutoConfig=x\n"
                               "LeaseEnd=500\n"
                               "[02-00-00-00-00-03]\nIPADDR=169.254.1.3\nAutoConfig=x\n"
                               "LeaseEnd=4000000000\n"};
    Client client;
    const auto decide = [&](const std::vector<std::uint8_t>& request) {
        std::vector<std::uint8_t> reply(dhcpsrv::kReplyBuffer, 0);
        // A fresh view is made from the book's text for each decision, so each one sees the edits
        // the one before applied.
        const dhcpsrv::SettingsView view = dhcpsrv::SettingsView::FromText(book.Text());
        const dhcpsrv::DecisionContext context{
            .view = view,
            .server = server,
            .serverIdentity = server.adapters[0]->addressText,
            .serverAddress = 0xA9FE0101,
            .bindIndex = 0,
            .now = platform::Clock::WallTime(std::chrono::seconds(1000))};
        dhcpsrv::Decision decision = dhcpsrv::Decide(context, request, reply.data());
        // Applying the edits with now 1000 makes an acknowledged lease end at 1000 + 60 = 1060,
        // stamped with the given AutoConfig text.
        dhcpsrv::ApplyLeaseBookEdits(book, decision.edits, 1000, "12/12/2026 10:00:00");
        return decision;
    };

    // The run-out lease is taken back; the deletion is listed, not written.
    const auto offer = decide(client.Request(dhcpsrv::MessageType::kDiscover));
    EXPECT_EQ(offer.length, 277);
    // Taking back .2, whose lease ended at 500 before now 1000, is the only edit; the offer books
    // nothing.
    ASSERT_EQ(offer.edits.size(), 1u);
    EXPECT_EQ(offer.edits[0].kind, dhcpsrv::LeaseBookEdit::Kind::kDeleteClient);
    EXPECT_EQ(offer.edits[0].clientKey, "02-00-00-00-00-02");

    // The acknowledgement: the new section and its lease end as one edit.
    const auto ack = decide(client.Request(dhcpsrv::MessageType::kRequest));
    EXPECT_EQ(ack.length, 277);
    ASSERT_EQ(ack.edits.size(), 1u);
    EXPECT_EQ(ack.edits[0].kind, dhcpsrv::LeaseBookEdit::Kind::kAcknowledge);
    EXPECT_EQ(ack.edits[0].autoConfigAddress, "169.254.1.2");
    EXPECT_EQ(book.ReadString("02-11-22-33-44-55", "IPADDR", ""), "169.254.1.2");
    EXPECT_EQ(book.ReadString("02-11-22-33-44-55", "AutoConfig", ""), "12/12/2026 10:00:00");
    EXPECT_EQ(book.ReadString("02-11-22-33-44-55", "LeaseEnd", ""), "1060");

    auto release = client.Request(dhcpsrv::MessageType::kRelease);
    const std::uint8_t held[] = {169, 254, 1, 2};
    std::memcpy(&release[12], held, 4);
    // A release gets no reply, and its deletion edit empties the client's section.
    EXPECT_EQ(decide(release).length, 0);
    EXPECT_EQ(book.ReadString("02-11-22-33-44-55", "IPADDR", ""), "");
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

TEST(FindOptionTest, WalksPadsAndStopsAtTheEndOrTheBufferEdge) {
    std::vector<std::uint8_t> buffer(300, 0);
    // The walk steps over the two pads one byte at a time and jumps option 12's two bytes, so 51
    // is found at 240 + 6 = 246; 53 lies after the end mark 255 and is never reached.
    const std::uint8_t options[] = {0, 0, 12, 2, 'a', 'b', 51, 4, 1, 2, 3, 4, 255, 53, 1, 1};
    std::memcpy(&buffer[240], options, sizeof options);
    EXPECT_EQ(dhcpsrv::FindOption(buffer.data(), buffer.size(), 51), &buffer[246]);
    EXPECT_EQ(dhcpsrv::FindOption(buffer.data(), buffer.size(), 53), nullptr); // after the end
    // An option whose length runs past the buffer ends the walk.
    buffer.resize(250);
    buffer[240] = 60;
    buffer[241] = 200;
    buffer[242] = 53;
    EXPECT_EQ(dhcpsrv::FindOption(buffer.data(), buffer.size(), 60), nullptr);
    EXPECT_EQ(dhcpsrv::FindOption(buffer.data(), buffer.size(), 53), nullptr);
    // Known types are named, as DHCPRELEASE for 7; others show their number.
    EXPECT_EQ(dhcpsrv::MessageTypeName(7), "DHCPRELEASE");
    EXPECT_EQ(dhcpsrv::MessageTypeName(9), "9");
}

} // namespace
