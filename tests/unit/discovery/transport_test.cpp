/*
 * Tests the discovery side: the device list's sort order and one-row-per-MAC rule, how the
 * collector makes the last-used device current, which received datagrams the transport accepts,
 * how record requests reach the shell, and the frames, timing and host address the transport sends
 * with. Each test builds a DiscoveryParts bundle that joins a shell, a fake wire, the list, the
 * collector, the current device and the transport. The fake wire queues datagrams with an origin
 * and keeps what was sent. PollReceive takes one queued datagram and dispatches it, and Lines()
 * gathers the diagnostic lines it writes.
 */
#include "discovery/device_list.h"
#include "discovery/transport.h"
#include "platform/clock.h"
#include "platform/netif.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/discovery/fake_wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

// Members are built in declaration order. The parts bundle needs the shell already built, and the
// transport reference needs the parts, so reordering these fields would hand out unbuilt objects.
class DiscoveryTest : public ::testing::Test {
  protected:
    // Points the settings at a file in this fixture's temp directory, so the last-device key that
    // tests write stays there. The preparation callback stores each requested state as an int, in
    // order, for checks such as ElementsAre(5).
    void SetUp() override {
        settings::SetIniPath((temp_ / "dhcpsrv.ini").string());
        parts_.collector.SetPreparationRequest(
            [this](core::PrepState state) { requests_.push_back(static_cast<int>(state)); });
    }
    // Hands a device straight to the collector with fixed serial "SN" and type "DO", as if it had
    // been offered. The wire and its origin filters are not involved.
    void Offer(const std::string& address, const std::string& location, const std::string& mac,
               std::uint16_t port = 80) {
        parts_.collector.AddOrReplaceDevice(address, location, "SN", "DO", mac, port);
    }
    // Collects the location of each row in list order, which shows the sort.
    std::vector<std::string> Locations() {
        std::vector<std::string> locations;
        for (const discovery::DeviceRecord& row : parts_.list.Rows())
            locations.push_back(row.location);
        return locations;
    }
    // Casts to int so the result compares directly with plain int literals.
    int DeviceCount() const { return static_cast<int>(parts_.list.Count()); }
    std::string CurrentAddress() const { return parts_.current.Address(); }
    std::uint16_t CurrentPort() const { return parts_.current.Get().port; }

    testsupport::TempDir temp_{"zelkor-discovery"};
    testsupport::RecordingShell shell_;
    // Takes the shell's address, so shell_ must stay declared above this field.
    testsupport::DiscoveryParts parts_{&shell_};
    discovery::Transport& transport_ = parts_.transport;
    // Preparation states asked for by the collector, in the order they were asked.
    std::vector<int> requests_;
};

// Locations sort without regard to case, and equal ones keep their arrival order. A second offer
// with a known MAC replaces that row and moves it to the place its new location sorts to.
TEST_F(DiscoveryTest, RowsSortByLocationWithoutCaseAndOnePerMac) {
    Offer("169.254.1.2", "kitchen", "m1");
    Offer("169.254.1.3", "Attic", "m2");
    Offer("169.254.1.4", "basement", "m3");
    Offer("169.254.1.5", "Kitchen", "m4"); // equal ignoring case: after the first
    EXPECT_THAT(Locations(), ElementsAre("Attic", "basement", "kitchen", "Kitchen"));

    // The same MAC with a new location replaces the row, at its new place.
    Offer("169.254.1.3", "Yard", "m2");
    // The m2 row left its place for "Yard" at the end, so the count is still four.
    EXPECT_THAT(Locations(), ElementsAre("basement", "kitchen", "Kitchen", "Yard"));
    EXPECT_EQ(DeviceCount(), 4);
    // MACs compare byte for byte: another case is another device.
    Offer("169.254.1.6", "Annex", "M1");
    // "M1" does not match the existing "m1", so a fifth row appears.
    EXPECT_EQ(DeviceCount(), 5);
}

// The same name in two encodings, as the variable names say. Both must sort between "Zurich" and
// "Zwolle", keep their arrival order against each other, and keep their bytes as sent.
TEST_F(DiscoveryTest, ANameSortsAlikeInEitherCodePageAndIsKeptAsSent) {
    const std::string windows1252 = "Z\xFCrich";
    const std::string utf8 = "Z\xC3\xBCrich";
    Offer("169.254.1.2", "Zwolle", "m1");
    Offer("169.254.1.3", windows1252, "m2");
    Offer("169.254.1.4", "Zug", "m3");
    Offer("169.254.1.5", utf8, "m4");
    Offer("169.254.1.6", "Zurich", "m5");
    // The Windows-1252 copy arrived first, so it stays ahead of the UTF-8 copy it sorts equal to.
    EXPECT_THAT(Locations(), ElementsAre("Zug", "Zurich", windows1252, utf8, "Zwolle"));
}

// The stored last device becomes current when it is offered while the select page is shown. The
// offer's port is copied, one preparation request is made, and the next view preselects that row.
TEST_F(DiscoveryTest, LastDeviceMakesItCurrent) {
    settings::WriteIniString(settings::kGeneral, settings::kLastDeviceKey, "169.254.1.2");
    parts_.collector.SetSelectPageShown(true);
    Offer("169.254.1.2", "Hall", "m1", 81);
    EXPECT_EQ(CurrentAddress(), "169.254.1.2");
    EXPECT_EQ(CurrentPort(), 81);
    EXPECT_THAT(requests_, ElementsAre(5));
    const discovery::DeviceListView view = parts_.list.Take();
    ASSERT_TRUE(view.preselected);
    // The preselected id must be that of the only row.
    EXPECT_EQ(*view.preselected, view.rows.at(0).id);

    // Already current: the port is taken, nothing else is asked.
    Offer("169.254.1.2", "Hall", "m1", 82);
    // A repeat offer from the current device only updates the port, so requests_ still holds one
    // entry.
    EXPECT_EQ(CurrentPort(), 82);
    EXPECT_THAT(requests_, ElementsAre(5));

    // Another page than 209: current, but the machine is not asked.
    parts_.current.Set({"", CurrentPort()});
    parts_.collector.SetSelectPageShown(false); // another page than 209
    Offer("169.254.1.2", "Hall", "m1");
    EXPECT_EQ(CurrentAddress(), "169.254.1.2");
    EXPECT_THAT(requests_, ElementsAre(5));

    // No match: listed, nothing else.
    parts_.current.Set({"", CurrentPort()});
    parts_.collector.SetSelectPageShown(true);
    Offer("169.254.1.3", "Office", "m9");
    EXPECT_EQ(CurrentAddress(), "");
    EXPECT_EQ(DeviceCount(), 2);
}

// A stored address matches only when the offered string is identical and the subnet check accepts
// it. Each row of the table is one offer, with the outcome it must give.
TEST_F(DiscoveryTest, LastDeviceMatchesOnlyTheExactAddressInsideTheSubnet) {
    parts_.collector.SetSubnetCheck(
        [](const std::string& address) { return address.rfind("169.254.1.", 0) == 0; });
    parts_.collector.SetSelectPageShown(true);
    struct Case {
        const char* stored;
        const char* offered;
        bool current;
    };
    for (const Case& c : {Case{"169.254.1.23", "169.254.1.2", false}, // a prefix of the stored
                          Case{"169.254.1.2", "9.254.1.2", false},    // a suffix, another subnet
                          Case{"169.254.1.2", "169.254.1.23", false}, // the stored is a prefix
                          Case{"10.0.0.5", "10.0.0.5", false},        // exact, outside the subnet
                          Case{"169.254.1.2", "169.254.1.2", true}}) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.offered);
        settings::WriteIniString(settings::kGeneral, settings::kLastDeviceKey, c.stored);
        // Resets the current device, the recorded requests and any preselection left in the view,
        // so every case is judged only by its own offer. Each case reuses MAC m1, so it replaces
        // the same row.
        parts_.current.Set({});
        requests_.clear();
        parts_.list.Take();
        Offer(c.offered, "Hall", "m1");
        EXPECT_EQ(CurrentAddress(), c.current ? c.offered : "");
        // A preselection appears only when the offer made the device current.
        EXPECT_EQ(parts_.list.Take().preselected.has_value(), c.current);
        // Exactly one preparation request on a match, and none otherwise.
        EXPECT_EQ(requests_.size(), c.current ? 1U : 0U);
    }
}

TEST_F(DiscoveryTest, ListStaysOnePerMacAndSortedUnderConcurrentUse) {
    // The receive thread replaces rows while the window reads and another
    // thread empties the list; every reader gets whole, consistent copies.
    std::atomic<bool> stop{false};
    // Cycles 7 addresses, 13 locations and 5 MACs at different periods, so the same MAC keeps
    // coming back with a new location and its row keeps moving.
    std::thread writer([&] {
        for (int i = 0; !stop && i < 20000; ++i)
            Offer("169.254.1." + std::to_string(i % 7), "loc" + std::to_string(i % 13),
                  "m" + std::to_string(i % 5));
    });
    // Empties the list up to 200 times, 200 microseconds apart, while rows are being replaced.
    std::thread clearer([&] {
        for (int i = 0; !stop && i < 200; ++i) {
            parts_.list.Clear();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Each of 2000 snapshots must have unique MACs, never have a location that LocationBefore puts
    // ahead of the one before it, and hold only whole "loc" names.
    for (int i = 0; i < 2000; ++i) {
        const std::vector<discovery::DeviceRecord> rows = parts_.list.Take().rows;
        std::set<std::string> macs;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            ASSERT_TRUE(macs.insert(rows[r].mac).second) << "two rows for " << rows[r].mac;
            if (r > 0) {
                ASSERT_FALSE(discovery::LocationBefore(rows[r].location, rows[r - 1].location));
            }
            ASSERT_EQ(rows[r].location.rfind("loc", 0), 0u);
        }
    }
    // Ends both loops early if they are still running. Both threads are joined before the fixture
    // they capture is destroyed.
    stop = true;
    writer.join();
    clearer.join();
}

// While searching, HandleOffer only sets OfferSeen. After searching stops, the same offer is
// listed.
TEST_F(DiscoveryTest, OffersWhileSearchingAreOnlyNoted) {
    transport_.SetSearching(true);
    transport_.HandleOffer({"169.254.1.2", "Hall", "S", "T", "m1", 80});
    EXPECT_TRUE(transport_.OfferSeen());
    EXPECT_EQ(DeviceCount(), 0);
    transport_.SetSearching(false);
    transport_.HandleOffer({"169.254.1.2", "Hall", "S", "T", "m1", 80});
    EXPECT_EQ(DeviceCount(), 1);
}

TEST_F(DiscoveryTest, VoiceRequestsGoToTheShellOnlyForCode6) {
    testsupport::FakeWire& wire = parts_.wire;
    parts_.current.Set({"169.254.1.2", 80});
    // The fields are sender, code, seconds, URL and part name. The sender is left empty here, and
    // the builder below is given the address the frame carries.
    discovery::DeviceCommand voice{"", 6, 5, "http://169.254.1.2/up", "file"};
    wire.Queue(discovery::BuildDeviceCommand(0xA9FE0102, voice));
    voice.code = 2;
    wire.Queue(discovery::BuildDeviceCommand(0xA9FE0102, voice));
    using discovery::PollResult;
    // Both commands are handled, but only code 6 reaches the shell. Code 2 still leaves its type
    // line.
    EXPECT_EQ(transport_.PollReceive(), PollResult::Handled);
    EXPECT_EQ(transport_.PollReceive(), PollResult::Handled);
    // With the queue empty, the poll reports Idle.
    EXPECT_EQ(transport_.PollReceive(), PollResult::Idle);
    EXPECT_THAT(parts_.Lines(), ElementsAre("WDLP Type: COMMAND\n", "WDLP Type: COMMAND\n"));
    // The shell line is "voice", then the URL, the part name, the seconds and the sender address.
    EXPECT_THAT(shell_.Calls(), ElementsAre("voice http://169.254.1.2/up file 5 169.254.1.2"));
}

// Only the device on screen, on the cable, may make the laptop record: the
// payload's sender field alone is no proof of who sent the datagram.
TEST_F(DiscoveryTest, RecordRequestsOnlyFromTheCurrentDeviceOnTheAdapter) {
    constexpr std::uint32_t kOther = 0xA9FE0109; // 169.254.1.9
    struct Case {
        const char* name;
        const char* current;
        std::uint32_t named; // the payload's sender field
        discovery::DatagramOrigin origin;
        bool asked;
        std::vector<std::string> lines; // the diagnostic lines
    };
    const std::string command = "WDLP Type: COMMAND\n";
    // A request is passed on only when the origin address, the payload's sender and the current
    // device all agree and the datagram came in on the adapter. A datagram from another interface
    // is dropped before it is parsed, so it leaves no line at all.
    const Case cases[] = {
        {"the device itself",
         "169.254.1.2",
         0xA9FE0102,
         {0xA9FE0102, testsupport::kFakeAdapter},
         true,
         {command}},
        {"another host naming the device",
         "169.254.1.2",
         0xA9FE0102,
         {kOther, testsupport::kFakeAdapter},
         false,
         {command, "Record request refused: sent from 169.254.1.9 naming 169.254.1.2\n"}},
        {"the device naming another",
         "169.254.1.2",
         kOther,
         {0xA9FE0102, testsupport::kFakeAdapter},
         false,
         {command, "Record request refused: sent from 169.254.1.2 naming 169.254.1.9\n"}},
        {"no device on screen",
         "",
         0xA9FE0102,
         {0xA9FE0102, testsupport::kFakeAdapter},
         false,
         {command, "Record request refused: sent from 169.254.1.2 naming 169.254.1.2\n"}},
        {"another interface",
         "169.254.1.2",
         0xA9FE0102,
         {0xA9FE0102, testsupport::kFakeAdapter + 1},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh parts and shell for each case, so calls and lines do not carry over between cases.
        testsupport::RecordingShell shell;
        testsupport::DiscoveryParts parts(&shell);
        parts.current.Set({c.current, 80});
        const discovery::DeviceCommand voice{"", 6, 3, "http://169.254.1.2/up", "file"};
        // Queues the frame with an explicit origin, that is a source address and an interface.
        parts.wire.Queue(discovery::BuildDeviceCommand(c.named, voice), c.origin);
        // A refused request still counts as handled. The refusal shows only in the lines.
        EXPECT_EQ(parts.transport.PollReceive(), discovery::PollResult::Handled);
        EXPECT_EQ(shell.Calls().size(), c.asked ? 1u : 0u);
        EXPECT_EQ(parts.Lines(), c.lines);
    }
}

// The part name lands between quotes in the upload's part header: one that
// could end the quote or the header line is refused before anything is recorded.
TEST_F(DiscoveryTest, RecordRequestsWithAPartNameThatBreaksTheHeaderAreRefused) {
    // The one refusal line, naming the sender and not the part name.
    const std::string refused =
        "Record request refused: quote or line break in the part name from 169.254.1.2\n";
    // A double quote, CR or LF anywhere in the part name refuses the request. Spaces, semicolons
    // and multibyte UTF-8 pass through unchanged.
    const struct {
        std::string partName;
        bool asked;
    } cases[] = {
        {"voicefile", true},
        {"voice file;x=1", true}, // no way out of the quotes: taken as it is
        {"caf\xC3\xA9", true},
        {"a\"b", false},
        {"\"", false},
        {"voice\r", false},
        {"voice\nContent-Type: text/html", false},
        {"x\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partName);
        testsupport::RecordingShell shell;
        testsupport::DiscoveryParts parts(&shell);
        parts.current.Set({"169.254.1.2", 80});
        const discovery::DeviceCommand voice{"", 6, 3, "http://169.254.1.2/up", c.partName};
        parts.wire.Queue(discovery::BuildDeviceCommand(0xA9FE0102, voice));
        EXPECT_EQ(parts.transport.PollReceive(), discovery::PollResult::Handled);
        if (c.asked) {
            // The accepted part name appears verbatim in the shell call, between the URL and the 3
            // seconds.
            EXPECT_THAT(shell.Calls(), ElementsAre("voice http://169.254.1.2/up " + c.partName +
                                                   " 3 169.254.1.2"));
            EXPECT_THAT(parts.Lines(), ElementsAre("WDLP Type: COMMAND\n"));
        } else {
            EXPECT_TRUE(shell.Calls().empty());
            EXPECT_THAT(parts.Lines(), ElementsAre("WDLP Type: COMMAND\n", refused));
        }
    }
}

// One offer comes from another interface and one from the adapter. Both are polled after the
// adapter is set to -1, and neither makes a row or even a type line.
TEST_F(DiscoveryTest, OffersFromAnotherInterfaceAreNotListed) {
    const discovery::Offer offer{"", "Hall", "S", "T", "m1", 80};
    parts_.wire.Queue(discovery::BuildOffer(0xA9FE0102, offer),
                      {0xA9FE0102, testsupport::kFakeAdapter + 1});
    parts_.adapter = -1; // none in use: nothing is taken, from anywhere
    parts_.wire.Queue(discovery::BuildOffer(0xA9FE0102, offer));
    EXPECT_EQ(transport_.PollReceive(), discovery::PollResult::Handled);
    EXPECT_EQ(transport_.PollReceive(), discovery::PollResult::Handled);
    EXPECT_EQ(DeviceCount(), 0);
    EXPECT_TRUE(parts_.Lines().empty());
}

// The laptop's own broadcasts, and any local user's, come back through the
// loop as if they had arrived on the adapter: nothing sent from one of the
// laptop's addresses is taken, and no device is listed at one of them (its
// page probe would reach the laptop itself).
TEST_F(DiscoveryTest, NothingFromOrNamingTheLaptopItselfIsTaken) {
    using testsupport::kFakeDevice;
    using testsupport::kFakeLaptop;
    constexpr std::uint32_t kLaptopWifi = 0x0A5B0002;  // 10.91.0.2: its other network
    constexpr std::uint32_t kOtherDevice = 0xA9FE0177; // 169.254.1.119
    // An offer that gets past the origin filter logs its type line, even when it is then not
    // listed.
    const std::vector<std::string> offerLine{"WDLP Type: OFFER\n"};
    struct Case {
        const char* name;
        std::uint32_t source;
        std::uint32_t named; // the address the OFFER's payload gives
        bool listed;
        std::vector<std::string> lines;
    };
    // Offers sent from any of the laptop's addresses, loopback included, are dropped before
    // parsing. Offers from the device that name a laptop address are parsed but not listed.
    const Case cases[] = {
        {"the device naming itself", kFakeDevice, kFakeDevice, true, offerLine},
        {"the device naming another", kFakeDevice, kOtherDevice, true, offerLine},
        {"from the adapter's address", kFakeLaptop, kOtherDevice, false, {}},
        {"from the laptop's other address", kLaptopWifi, kOtherDevice, false, {}},
        {"from loopback", 0x7F000001, kOtherDevice, false, {}},
        {"the laptop naming itself", kFakeLaptop, kFakeLaptop, false, {}},
        {"the device naming the laptop", kFakeDevice, kFakeLaptop, false, offerLine},
        {"the device naming the laptop's other address", kFakeDevice, kLaptopWifi, false,
         offerLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No shell is needed: these cases send only offers.
        testsupport::DiscoveryParts parts;
        // The wire reports these as the machine's own addresses.
        parts.wire.SetOwnAddresses({kFakeLaptop, kLaptopWifi, 0x7F000001});
        const discovery::Offer offer{"", "Hall", "S", "T", "m1", 80};
        parts.wire.Queue(discovery::BuildOffer(c.named, offer),
                         {c.source, testsupport::kFakeAdapter});
        EXPECT_EQ(parts.transport.PollReceive(), discovery::PollResult::Handled);
        EXPECT_EQ(parts.list.Count(), c.listed ? 1u : 0u);
        EXPECT_EQ(parts.Lines(), c.lines);

        // While searching, a looped-back OFFER must not count as a device's answer.
        parts.transport.SetSearching(true);
        parts.wire.Queue(discovery::BuildOffer(c.named, offer),
                         {c.source, testsupport::kFakeAdapter});
        EXPECT_EQ(parts.transport.PollReceive(), discovery::PollResult::Handled);
        EXPECT_EQ(parts.transport.OfferSeen(), c.source == kFakeDevice);
    }

    // A record request that came back through the loop asks for nothing, even
    // naming a current device at the laptop's own address.
    testsupport::RecordingShell shell;
    // A record request from the laptop's own address is dropped with no line, even though it names
    // the current device.
    testsupport::DiscoveryParts parts(&shell);
    parts.current.Set({"169.254.1.1", 80});
    const discovery::DeviceCommand voice{"", 6, 3, "http://169.254.1.1/up", "file"};
    parts.wire.Queue(discovery::BuildDeviceCommand(kFakeLaptop, voice),
                     {kFakeLaptop, testsupport::kFakeAdapter});
    EXPECT_EQ(parts.transport.PollReceive(), discovery::PollResult::Handled);
    EXPECT_TRUE(shell.Calls().empty());
    EXPECT_TRUE(parts.Lines().empty());
}

// Without a check installed the collector asks the machine itself.
TEST_F(DiscoveryTest, CollectorRefusesTheMachinesOwnAddresses) {
    // A collector built on its own with no subnet check. Each local IPv4 address is offered under
    // a distinct MAC, so a refusal cannot be hidden by one row replacing another.
    core::CurrentDevice current;
    discovery::DeviceList list;
    discovery::DeviceCollector collector(list, current);
    std::size_t own = 0;
    for (const platform::LocalAddress& local : platform::LocalIpv4Addresses()) {
        collector.AddOrReplaceDevice(platform::FormatIpv4(local.ipv4.address), "Self", "S", "T",
                                     "own" + std::to_string(own++), 80);
    }
    // The loop must have offered at least one address, otherwise the empty list below would prove
    // nothing.
    ASSERT_GT(own, 0u); // loopback at least
    EXPECT_EQ(list.Count(), 0u);
    // A non-local address is still listed, so the refusal above is specific to local addresses.
    collector.AddOrReplaceDevice("192.0.2.77", "Elsewhere", "S", "T", "m1",
                                 80); // documentation range
    EXPECT_EQ(list.Count(), 1u);
}

// A failing wait makes the poll return Failed with a "select: " line. A zero-length datagram is
// still Handled and is reported with a "recvfrom 0: " line.
TEST_F(DiscoveryTest, PollReportsFailuresToItsOwner) {
    testsupport::FakeWire& wire = parts_.wire;
    wire.failWait = true;
    EXPECT_EQ(transport_.PollReceive(), discovery::PollResult::Failed);
    ASSERT_EQ(parts_.Lines().size(), 1u);
    EXPECT_EQ(parts_.Lines().back().rfind("select: ", 0), 0u);
    wire.failWait = false;
    wire.Queue({});
    EXPECT_EQ(transport_.PollReceive(), discovery::PollResult::Handled);
    ASSERT_EQ(parts_.Lines().size(), 2u);
    EXPECT_EQ(parts_.Lines().back().rfind("recvfrom 0: ", 0), 0u);
}

// Without any local IPv4 address there is no sender address to write, so the test is skipped.
TEST_F(DiscoveryTest, CommandNamesTheDeviceAndCarriesCodeAndParameter) {
    testsupport::FakeWire& wire = parts_.wire;
    const auto host = transport_.HostAddress();
    if (!host)
        GTEST_SKIP() << "this machine has no IPv4 address at all";
    // A dotted target is sent. An incomplete one returns false and sends nothing, so only one
    // frame is sent.
    ASSERT_TRUE(transport_.SendCommand("169.254.1.7", discovery::CommandCode::CMD_CLEAR_LOG, 13));
    EXPECT_FALSE(transport_.SendCommand("169.254.1", discovery::CommandCode::CMD_ALARM, 10));
    const auto sent = wire.Sent();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& c = sent[0];
    ASSERT_EQ(c.size(), 15u);
    // Bytes 3 to 6, read high byte first, hold the host address.
    EXPECT_EQ(platform::FormatIpv4(std::uint32_t(c[3]) << 24 | c[4] << 16 | c[5] << 8 | c[6]),
              platform::FormatIpv4(*host));
    // Bytes 7 to 13 are the target address, code 5 for CMD_CLEAR_LOG, and parameter 13 as a high
    // byte then a low byte.
    EXPECT_EQ(Bytes(c.begin() + 7, c.begin() + 14), (Bytes{169, 254, 1, 7, 5, 0, 13}));
}

TEST_F(DiscoveryTest, BroadcastDiscoverEmptiesTheListAndSendsOneDiscover) {
    testsupport::FakeWire& wire = parts_.wire;
    if (!transport_.HostAddress())
        GTEST_SKIP() << "this machine has no IPv4 address at all";
    Offer("169.254.1.2", "Hall", "m1");
    // The view is taken once first, so the flag checked below is the one in place after
    // BroadcastDiscover.
    parts_.list.Take();
    transport_.SetSearching(true); // sent whatever the flag says
    transport_.BroadcastDiscover();
    EXPECT_EQ(DeviceCount(), 0);
    EXPECT_TRUE(parts_.list.Take().clearPanel);
    const auto sent = wire.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 8u);
    // An 8-byte frame whose byte 2 is the DISCOVER type.
    EXPECT_EQ(sent[0][2], discovery::ToWire(discovery::PacketType::kTypeDiscover));
}

// Runs the real receive loop against a fake clock. Each turn polls the wire, then sleeps until the
// clock advances by 500 ms.
TEST_F(DiscoveryTest, ReceiveLoopSearchesEveryFifthTurnAndStops) {
    platform::FakeClock clock;
    testsupport::DiscoveryParts parts(nullptr, clock);
    testsupport::FakeWire& wire = parts.wire;
    discovery::Transport& transport = parts.transport;
    if (!transport.HostAddress())
        GTEST_SKIP() << "this machine has no IPv4 address at all";
    // One turn: the loop has polled again and sleeps; then its sleep ends.
    int lastWaits = 0;
    // Waits up to about five seconds for a new wire wait and for exactly one thread blocked on the
    // clock, which marks the end of a turn.
    const auto waitForSleep = [&] {
        for (int i = 0; i < 1000; ++i) {
            if (wire.Waits() > lastWaits && clock.Blocked() == 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(clock.Blocked(), 1);
        lastWaits = wire.Waits();
    };
    const auto turns = [&](int count) {
        for (int i = 0; i < count; ++i) {
            waitForSleep();
            clock.Advance(std::chrono::milliseconds(500));
        }
    };
    transport.Start();
    // The counter starts at 0 with the transport.
    turns(15);
    // Nothing is sent while not searching.
    EXPECT_EQ(wire.Sent().size(), 0u); // not searching

    transport.SetSearching(true);
    turns(10);
    // Ten turns, at one DISCOVER every fifth turn, give two frames.
    EXPECT_EQ(wire.Sent().size(), 2u);

    // An OFFER while searching only marks that one was seen.
    discovery::Offer offer{"", "Hall", "S", "T", "m1", 80};
    // Queued while searching, so the loop only marks that an offer was seen.
    wire.Queue(discovery::BuildOffer(0xA9FE0102, offer));
    turns(2);
    EXPECT_TRUE(transport.OfferSeen());
    EXPECT_EQ(parts.list.Count(), 0u);

    // Stopped while waiting: ends after its sleep.
    waitForSleep();
    transport.RequestStop();
    clock.Advance(std::chrono::milliseconds(500));
    transport.Stop();
}

// For each non-loopback address, with its interface set as the adapter, HostAddress must give the
// first non-loopback address listed for that interface.
TEST_F(DiscoveryTest, HostAddressPrefersTheAdapterInUse) {
    const auto addresses = platform::LocalIpv4Addresses();
    for (const platform::LocalAddress& local : addresses) {
        if ((local.ipv4.address >> 24) == 127)
            continue;
        parts_.adapter = static_cast<long>(local.interfaceIndex);
        std::uint32_t first = 0;
        for (const platform::LocalAddress& same : addresses) {
            if (same.interfaceIndex == local.interfaceIndex && (same.ipv4.address >> 24) != 127) {
                first = same.ipv4.address;
                break;
            }
        }
        EXPECT_EQ(transport_.HostAddress(), first);
    }
    // Never a loopback address while another one exists.
    parts_.adapter = -1;
    if (const auto host = transport_.HostAddress(); host && addresses.size() > 1) {
        EXPECT_NE(*host >> 24, 127u);
    }
}

} // namespace
