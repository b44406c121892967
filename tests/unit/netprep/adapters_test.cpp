/*
 * Tests the adapter layer in two ways. Pure functions (link-state mapping, the listing filter, the
 * subnet check) are checked against tables of cases, and sysfs device detection against a folder
 * laid out like sysfs. The remaining tests use real kernel objects: an HTTP probe against a
 * loopback listener, and, through CableTest, adapter records, lists, link state and gateway pings
 * on a veth pair whose far end lives in a peer namespace. CableTest needs the private network
 * namespace that the fixture enters at start-up; without it SetUp reports the problem and creates
 * no links. TraceCapture collects the trace lines that several tests compare exactly.
 */
#include "netprep/adapters.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/netprep/network_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using nettest::Cmd;
namespace fs = std::filesystem;

// Each row gives a kernel link record and the state the preparation must see. The carrier outranks
// an Up operational state, as in the second row. For Unknown and Absent, carrier and flags decide:
// with carrier -1 the running flag alone decides between Up and CableOut.
TEST(LinkState, KernelStatesMapToTheStatesThePreparationReads) {
    using netprep::LinkState::CableOut;
    using netprep::LinkState::Dormant;
    using netprep::LinkState::Testing;
    using netprep::LinkState::Up;
    using platform::OperState;
    struct Case {
        OperState operState;
        int carrier;
        bool adminUp;
        bool running;
        netprep::LinkState expected;
    };
    const Case cases[] = {
        {OperState::Up, 1, true, true, Up},
        {OperState::Up, 0, true, true, CableOut}, // the carrier went before the state caught up
        {OperState::LowerLayerDown, 0, true, false, CableOut}, // veth whose peer is down: cable out
        {OperState::Down, 0, true, false, CableOut},
        {OperState::Down, 1, false, false, CableOut}, // switched off by the administrator
        {OperState::NotPresent, -1, true, false, CableOut},
        {OperState::Dormant, 1, true, true, Dormant},
        {OperState::Testing, 1, true, true, Testing},
        // drivers without an operational state: carrier and flags decide
        {OperState::Unknown, 1, true, true, Up},
        {OperState::Unknown, 0, true, true, CableOut},
        {OperState::Unknown, 1, false, false, CableOut},
        {OperState::Absent, -1, true, true, Up},
        {OperState::Absent, -1, true, false, CableOut},
    };
    for (const Case& c : cases) {
        platform::LinkRecord link;
        link.operState = c.operState;
        link.carrier = c.carrier;
        link.adminUp = c.adminUp;
        link.running = c.running;
        // The streamed values name the failing row, since a failure inside the loop would
        // otherwise not say which case it was.
        EXPECT_EQ(netprep::MapLinkState(link), c.expected)
            << static_cast<int>(c.operState) << " " << c.carrier << " " << c.adminUp;
    }
}

// A link is listed when it is hardware, when its index is the named one, or when virtual adapters
// are asked for. Loopback and non-Ethernet links are never listed, even when named or with
// virtualToo set.
TEST(AdapterListing, HardwareOrTheNamedOneOrAllWhenAsked) {
    struct Case {
        const char* name;
        bool ethernet;
        bool loopback;
        bool hardware;
        long named;
        bool virtualToo;
        bool listed;
    };
    const Case cases[] = {
        {"eth0", true, false, true, -1, false, true},            // PCI
        {"enx00e04c680001", true, false, true, -1, false, true}, // USB Ethernet adapter
        {"docker0", true, false, false, -1, false, false},       // bridge
        {"veth1a2b", true, false, false, -1, false, false},
        {"ifb0", true, false, false, -1, false, false},
        {"veth1a2b", true, false, false, 7, false, true},  // named by ADAPTER or --adapter
        {"veth1a2b", true, false, false, 8, false, false}, // another one named
        {"virbr0", true, false, false, -1, true, true},    // zelkorctl adapters --all
        {"lo", false, true, false, 7, true, false},        // never an adapter
        {"tun0", false, false, false, 7, true, false},     // no Ethernet framing
        {"wwan0", false, false, true, -1, false, false},
    };
    for (const Case& c : cases) {
        platform::LinkRecord link;
        // Every link gets index 7, so named 7 matches it, 8 names another adapter and -1 names
        // none.
        link.index = 7;
        link.name = c.name;
        link.ethernet = c.ethernet;
        link.loopback = c.loopback;
        netprep::AdapterListing listing;
        listing.named = c.named;
        listing.virtualToo = c.virtualToo;
        EXPECT_EQ(netprep::IsListedAdapter(link, c.hardware, listing), c.listed)
            << c.name << " named " << c.named;
    }
}

// The device link in a folder laid out as the kernel's, so no hardware is needed.
TEST(AdapterListing, HardwareIsTheDeviceLinkOfThatVeryInterface) {
    // HasHardwareDevice takes the root folder, an index and a name. It holds only when that name's
    // folder records the same ifindex and has a device entry.
    const testsupport::TempDir root("zelkor-net-class");
    // sysfs links each interface's folder to its bus device: a folder stands in for it.
    fs::create_directories(root.Path() / "devices" / "usb1");
    // Writes the folder's ifindex file and, for hardware, the device symlink into the shared
    // devices folder.
    const auto add = [&](const std::string& name, unsigned index, bool device) {
        fs::create_directories(root.Path() / name);
        std::ofstream(root.Path() / name / "ifindex") << index << "\n";
        if (device)
            fs::create_directory_symlink("../devices/usb1", root.Path() / name / "device");
    };
    add("eth0", 2, true);
    add("br0", 3, false);
    add("usb0", 4, true);
    const std::string folder = root.Path().string();
    EXPECT_TRUE(platform::HasHardwareDevice(folder, 2, "eth0"));
    EXPECT_TRUE(platform::HasHardwareDevice(folder, 4, "usb0"));
    EXPECT_FALSE(platform::HasHardwareDevice(folder, 3, "br0"));
    // The folder's ifindex is 2, not 9, so the same name in another namespace is not this
    // interface.
    EXPECT_FALSE(platform::HasHardwareDevice(folder, 9, "eth0")); // another namespace's eth0
    EXPECT_FALSE(platform::HasHardwareDevice(folder, 5, "wlan0"));
    // Names that are empty, or that climb with dot segments, must not resolve to the root folder
    // or to eth0's folder, even with the matching index 2.
    for (const char* name : {"", ".", "..", "eth0/..", "../eth0"})
        EXPECT_FALSE(platform::HasHardwareDevice(folder, 2, name)) << name;
}

TEST(Subnet, AddressAgainstAdapterAddressAndMask) {
    struct Case {
        const char* address;
        const char* adapter;
        const char* mask;
        bool inside;
    };
    const Case cases[] = {
        {"169.254.1.2", "169.254.1.1", "255.255.255.0", true},
        {"169.254.2.2", "169.254.1.1", "255.255.255.0", false},
        {"10.1.2.3", "10.9.9.9", "255.0.0.0", true},
        {"192.168.1.200", "192.168.1.100", "255.255.255.128", false},
        {"192.168.1.100", "192.168.1.100", "255.255.255.255", true},
        {"8.8.8.8", "169.254.1.1", "0.0.0.0", true}, // mask 0.0.0.0 accepts every address
        {"8.8.8.8", "0.0.0.0", "0.0.0.0", true},     // an adapter without address has that mask
        {"", "169.254.1.1", "0.0.0.0", false},
        {"169.254.1.2x", "169.254.1.1", "255.255.255.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(netprep::IsInSubnet(c.address, c.adapter, c.mask), c.inside)
            << c.address << " " << c.adapter << " " << c.mask;
}

TEST(DeviceHttpProbe, ConnectsToTheCurrentDevice) {
    nettest::TraceCapture trace;
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back into
    // local.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size), 0);
    const auto port = ntohs(local.sin_port);

    // Addresses this short are refused before any connection attempt, which the empty trace below
    // confirms.
    for (const char* tooShort : {"", "1.2"}) {
        EXPECT_FALSE(netprep::ProbeDeviceHttp(tooShort, port));
    }
    EXPECT_EQ(trace.Joined(), ""); // no attempt, nothing traced

    // The listen backlog completes the connection without an accept call. After close the same
    // port refuses, giving the second trace line.
    EXPECT_TRUE(netprep::ProbeDeviceHttp("127.0.0.1", port));
    ::close(listener);
    EXPECT_FALSE(netprep::ProbeDeviceHttp("127.0.0.1", port));
    EXPECT_EQ(trace.Lines(),
              (std::vector<std::string>{"Http successfull\n", "Http connect failed\n"}));
}

// One cable: our end "zn0" here, the far end "zp0" in the peer namespace.
class CableTest : public ::testing::Test {
  protected:
    // The veth is created here and its peer end moved straight into the peer namespace by the peer
    // process's pid. index_ is read only after the link exists.
    void SetUp() override {
        if (!nettest::HavePrivateNetwork())
            return nettest::ReportNoPrivateNetwork();
        Cmd({"ip", "link", "add", "zn0", "type", "veth", "peer", "name", "zp0", "netns",
             std::to_string(peer_->Pid())});
        Cmd({"ip", "link", "set", "zn0", "up"});
        peer_->Cmd({"ip", "link", "set", "zp0", "up"});
        index_ = static_cast<long>(nettest::IndexOf("zn0"));
    }
    // Deleting one end of a veth removes both. CmdCode is used so that a link already deleted by
    // the test raises no failure.
    void TearDown() override {
        if (nettest::IndexOf("zn0") != 0)
            nettest::CmdCode({"ip", "link", "del", "zn0"});
    }
    // Polls the link state until it is expected (at most 3 s).
    netprep::LinkState WaitForLink(netprep::LinkState expected) const {
        netprep::LinkState state = netprep::GetLinkState(index_);
        for (int i = 0; i < 150 && state != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            state = netprep::GetLinkState(index_);
        }
        return state;
    }
    // The peer namespace is created when the fixture is constructed, before SetUp, and only when
    // the private network exists.
    std::unique_ptr<nettest::PeerNamespace> peer_ =
        nettest::HavePrivateNetwork() ? std::make_unique<nettest::PeerNamespace>() : nullptr;
    long index_ = 0;
};

// Both the kernel queries and the listing run against this namespace. The veth here is virtual and
// unnamed, so only index lookups find it.
TEST_F(CableTest, AdapterRecordsComeFromTheKernel) {
    // only our end is here, virtual: found by its index, never the sole adapter
    EXPECT_EQ(netprep::SoleAdapterIndex(), -1);
    EXPECT_TRUE(netprep::AdapterExists(index_));
    EXPECT_FALSE(netprep::AdapterExists(static_cast<long>(nettest::IndexOf("lo"))));
    EXPECT_FALSE(netprep::AdapterExists(999999));

    auto record = netprep::FindAdapterRecord(index_);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->address, "0.0.0.0"); // no address yet
    EXPECT_TRUE(record->dhcpEnabled);
    EXPECT_TRUE(netprep::IsInAdapterSubnet(index_, "8.8.8.8")); // mask 0.0.0.0

    // a leased address (with a lifetime) keeps the DHCP flag; a fixed one clears it
    Cmd({"ip", "addr", "add", "10.66.0.2/24", "dev", "zn0", "valid_lft", "600", "preferred_lft",
         "600"});
    // Metric 50 here versus 10 below checks that the lowest-metric default route becomes the
    // gateway.
    Cmd({"ip", "route", "add", "default", "via", "10.66.0.1", "dev", "zn0", "metric", "50"});
    netprep::AdapterListing named;
    named.named = index_;
    // Without a name, the listing drops the virtual zn0 and the list is empty.
    EXPECT_EQ(netprep::ReadAdapterList()->size(), 0u);
    auto records = netprep::ReadAdapterList(named);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->at(0).description, "zn0");
    EXPECT_EQ(records->at(0).address, "10.66.0.2");
    EXPECT_EQ(records->at(0).mask, "255.255.255.0");
    EXPECT_EQ(records->at(0).gateway, "10.66.0.1");
    EXPECT_TRUE(records->at(0).dhcpEnabled);
    EXPECT_TRUE(netprep::IsInAdapterSubnet(index_, "10.66.0.77"));
    EXPECT_FALSE(netprep::IsInAdapterSubnet(index_, "10.66.1.77"));
    EXPECT_FALSE(netprep::IsInAdapterSubnet(999999, "10.66.0.77"));

    Cmd({"ip", "addr", "add", "10.67.0.2/16", "dev", "zn0"});
    Cmd({"ip", "route", "add", "default", "via", "10.67.0.1", "dev", "zn0", "metric", "10"});
    // With a leased and a fixed address on one link, the record reports the fixed one and clears
    // the DHCP flag.
    record = netprep::FindAdapterRecord(index_);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->address, "10.67.0.2"); // a fixed address hides the leased one
    EXPECT_FALSE(record->dhcpEnabled);
    EXPECT_TRUE(netprep::IsInAdapterSubnet(index_, "10.67.200.1"));
    EXPECT_EQ(netprep::ReadAdapterList(named)->at(0).gateway, "10.67.0.1"); // the lowest metric

    EXPECT_EQ(netprep::AdapterConnectionName(999999), std::nullopt);
    EXPECT_EQ(netprep::AdapterConnectionName(static_cast<std::uint32_t>(index_)), "zn0");

    std::vector<std::pair<long, std::string>> listed;
    // FillAdapterList hands each listed adapter's index and description to the callback, and
    // returns true here.
    EXPECT_EQ(netprep::FillAdapterList(
                  named, [&](long i, const std::string& d) { listed.emplace_back(i, d); }),
              true);
    EXPECT_EQ(listed, (std::vector<std::pair<long, std::string>>{{index_, "zn0"}}));

    // Once the link is gone, existence fails and the link state falls back to Unknown.
    Cmd({"ip", "link", "del", "zn0"});
    EXPECT_FALSE(netprep::AdapterExists(index_));
    EXPECT_EQ(netprep::GetLinkState(index_), netprep::LinkState::Unknown);
}

// A laptop with containers: a bridge and a veth pair beside the hardware (one
// end of another veth pair, whose sysfs folder, in a folder of the test's own,
// has a device link). The lists show the hardware, and a virtual one only when
// named.
TEST_F(CableTest, ListsHardwareAndOnlyTheNamedVirtualAdapter) {
    // The temp folder stands in for the sysfs net class folder. It gets one folder with an ifindex
    // per created link, and only zh0 gets a device entry, making it the one hardware adapter.
    const testsupport::TempDir sysfs("zelkor-net-class");
    // The destructor deletes the links even when an ASSERT leaves the test early. It is declared
    // after sysfs, so it runs before that folder is removed.
    struct RemovedAtEnd {
        ~RemovedAtEnd() {
            for (const char* name : {"zh0", "zb0", "zv0"}) {
                if (nettest::IndexOf(name) != 0)
                    nettest::CmdCode({"ip", "link", "del", name});
            }
        }
    } removed;
    const std::vector<std::vector<std::string>> links{
        {"zh0", "type", "veth", "peer", "name", "zh1"},
        {"zb0", "type", "bridge"},
        {"zv0", "type", "veth", "peer", "name", "zv1"}};
    for (const std::vector<std::string>& add : links) {
        std::vector<std::string> command{"ip", "link", "add"};
        command.insert(command.end(), add.begin(), add.end());
        Cmd(command);
        fs::create_directories(sysfs.Path() / add[0]);
        std::ofstream(sysfs.Path() / add[0] / "ifindex") << nettest::IndexOf(add[0]) << "\n";
    }
    // A plain directory named device is enough here for zh0 to count as hardware.
    fs::create_directory(sysfs.Path() / "zh0" / "device");
    const long hardware = static_cast<long>(nettest::IndexOf("zh0"));
    const auto names = [](const netprep::AdapterListing& listing) {
        std::vector<std::string> listed;
        const auto adapters = netprep::ReadAdapterList(listing);
        for (const netprep::AdapterRecord& adapter : adapters.value())
            listed.push_back(adapter.description);
        return listed;
    };
    using Names = std::vector<std::string>;
    netprep::AdapterListing listing;
    listing.netClassRoot = sysfs.Path().string();
    EXPECT_EQ(names(listing), Names{"zh0"});
    // One hardware adapter and nothing named: that adapter is the sole index.
    EXPECT_EQ(netprep::SoleAdapterIndex(listing), hardware); // Connect takes it by itself
    listing.named = index_;
    EXPECT_EQ(names(listing), (Names{"zn0", "zh0"}));
    // Naming zn0 makes two adapters listed, so there is no sole adapter and the result is -1.
    EXPECT_EQ(netprep::SoleAdapterIndex(listing), -1);
    listing.named = -1;
    listing.virtualToo = true;
    // With virtualToo every Ethernet link is listed, in the order the records come back; lo is
    // still left out.
    EXPECT_EQ(names(listing), (Names{"zn0", "zh1", "zh0", "zb0", "zv1", "zv0"}));
}

// The laptop's own addresses are asked for every received WDLP datagram from
// a cached list: an address added or removed counts at once, not a while later.
TEST_F(CableTest, OwnAddressesFollowChangesAtOnce) {
    // Holds answers from a cached list that must follow each change. Each round adds then removes
    // the address and checks both directions, asking twice so that a repeated query still sees the
    // change.
    const std::uint32_t added = *platform::ParseIpv4("10.71.0.2");
    platform::OwnAddresses own;
    EXPECT_TRUE(own.Holds(*platform::ParseIpv4("127.0.0.1")));
    EXPECT_FALSE(own.Holds(added));
    for (int round = 0; round < 3; ++round) {
        Cmd({"ip", "addr", "add", "10.71.0.2/24", "dev", "zn0"});
        EXPECT_TRUE(own.Holds(added));
        EXPECT_TRUE(own.Holds(added));
        Cmd({"ip", "addr", "del", "10.71.0.2/24", "dev", "zn0"});
        EXPECT_FALSE(own.Holds(added));
    }
    // An address on the far end, in the peer namespace, must not count as one of this process's
    // own.
    peer_->Cmd({"ip", "addr", "add", "10.71.0.9/24", "dev", "zp0"}); // the far end's is not ours
    EXPECT_FALSE(own.Holds(*platform::ParseIpv4("10.71.0.9")));
}

// Taking the far end down makes the near end CableOut, as does setting zn0 itself down. lo is
// never an adapter, so its state is Unknown.
TEST_F(CableTest, LinkStateFollowsTheFarEnd) {
    EXPECT_EQ(WaitForLink(netprep::LinkState::Up), netprep::LinkState::Up);
    peer_->Cmd({"ip", "link", "set", "zp0", "down"});
    EXPECT_EQ(WaitForLink(netprep::LinkState::CableOut), netprep::LinkState::CableOut);
    peer_->Cmd({"ip", "link", "set", "zp0", "up"});
    EXPECT_EQ(WaitForLink(netprep::LinkState::Up), netprep::LinkState::Up);
    Cmd({"ip", "link", "set", "zn0", "down"});
    EXPECT_EQ(WaitForLink(netprep::LinkState::CableOut), netprep::LinkState::CableOut);
    EXPECT_EQ(netprep::GetLinkState(static_cast<long>(nettest::IndexOf("lo"))),
              netprep::LinkState::Unknown);
}

TEST_F(CableTest, GatewayPingTellsALocalNetworkFromADirectCable) {
    nettest::TraceCapture trace;
    Cmd({"ip", "addr", "add", "10.68.0.2/24", "dev", "zn0"});
    peer_->Cmd({"ip", "addr", "add", "10.68.0.1/24", "dev", "zp0"});

    // no gateway: the empty text is no address
    EXPECT_FALSE(netprep::PingDefaultGateway(index_));
    // With no default route the gateway text is empty, and it is traced as an invalid address
    // before the failure line.
    EXPECT_EQ(trace.Lines(),
              (std::vector<std::string>{"Ping default gateway ", "Invalid IP address: \n",
                                        "-- Ping failed --"}));

    // a gateway that answers
    trace.Clear();
    Cmd({"ip", "route", "add", "default", "via", "10.68.0.1", "dev", "zn0"});
    // PingHost returns 1 here for a host that answers.
    EXPECT_EQ(netprep::PingHost("10.68.0.1"), 1);
    EXPECT_TRUE(netprep::PingDefaultGateway(index_));
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"Ping default gateway 10.68.0.1",
                                                       "-- Ping succesfull --"}));

    // a gateway that stays silent: three tries of a second each
    trace.Clear();
    // Removing the peer's address leaves the route in place but no host to answer.
    peer_->Cmd({"ip", "addr", "del", "10.68.0.1/24", "dev", "zp0"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(netprep::PingDefaultGateway(index_));
    const auto took = std::chrono::steady_clock::now() - start;
    // Three one-second tries take at least about 3 s; 2900 ms leaves slack for timing.
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_EQ(trace.Lines(),
              (std::vector<std::string>{"Ping default gateway 10.68.0.1", "-- Ping failed --"}));

    // the prepared state, fixed on 169.254.1.1 without a gateway, and as an
    // earlier version left it (the default route via itself): not pinged
    trace.Clear();
    // Flushing routes and addresses resets zn0 to the prepared state: a fixed address and no
    // gateway.
    Cmd({"ip", "route", "flush", "dev", "zn0"});
    Cmd({"ip", "addr", "flush", "dev", "zn0"});
    Cmd({"ip", "addr", "add", "169.254.1.1/24", "dev", "zn0"});
    EXPECT_FALSE(netprep::PingDefaultGateway(index_));
    Cmd({"ip", "route", "add", "default", "via", "169.254.1.1", "dev", "zn0", "metric", "1"});
    // A default route via the adapter's own address is not pinged either. All three calls here
    // stay silent in the trace.
    EXPECT_FALSE(netprep::PingDefaultGateway(index_));
    EXPECT_FALSE(netprep::PingDefaultGateway(999999));
    EXPECT_EQ(trace.Joined(), "");

    // An unparsable address gives nullopt rather than a count, and traces the address text.
    EXPECT_EQ(netprep::PingHost("10.68.0.300"), std::nullopt);
    EXPECT_EQ(trace.Joined(), "Invalid IP address: 10.68.0.300\n");
}

} // namespace
