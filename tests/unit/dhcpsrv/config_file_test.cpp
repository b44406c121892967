/*
 * Tests how the server's settings file is built and read. ConfigureIniFile rebuilds the file for
 * an adapter index, and PoolForAddress picks a two-address pool at the top or the bottom of the
 * last octet. ReadOptionKey looks up a key in the client's section, then in the numbered General
 * section for the bind index, then in General, and cuts the value to the buffer size. Lease-end
 * stamps are written only for a client that already has an AutoConfig stamp.
 */
#include "dhcpsrv/config_file.h"
#include "platform/netif.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

namespace {

class ConfigFileTest : public dhcptest::DhcpTest {};

// Returns the index of the first loopback interface found, or 0 when there is none.
unsigned LoopbackIndex() {
    for (const platform::NetworkInterface& adapter : platform::ListInterfaces()) {
        if (adapter.loopback)
            return adapter.index;
    }
    return 0;
}

TEST_F(ConfigFileTest, RebuildKeepsOnlyTheRepairFlagAndTheLanguage) {
    const unsigned loopback = LoopbackIndex();
    // Zero means no loopback adapter was found, so the rebuild cannot be checked.
    ASSERT_NE(loopback, 0u);
    WriteIni("[General]\nShutDownIncorrect=1\nLANGUAGE=1043   ; Do not modify manualy\n"
             "LAST_DEVICE=169.254.1.2\n[Settings]\nVENDORCLASS=x\n[General_1]\nDNS_1=1.1.1.1\n");
    EXPECT_EQ(dhcpsrv::ConfigureIniFile(loopback), dhcpsrv::RebuildResult::Rebuilt);
    const std::string i = std::to_string(loopback);
    EXPECT_EQ(ReadIni(), "[General]\nShutDownIncorrect=1\n"
                         "ADAPTER=" +
                             i +
                             "   ; Do not modify manualy\n"
                             "LANGUAGE=1043   ; Do not modify manualy\n"
                             "IPADDR=127.0.0.1\nSUBNETMASK=255.255.0.0\nROUTER_1=127.0.0.1\n"
                             "DNS_1=127.0.0.1\nNODETYPE=8\nLEASETIME=60\n"
                             "[Settings]\nIPBIND_0=127.0.0.1\nIPPOOL_0=127.0.0.250-251\n");
    EXPECT_TRUE(WasTraced("Configure ini file"));

    // No LANGUAGE before: none after. An adapter that is gone keeps its index.
    WriteIni("[General]\nShutDownIncorrect=0\n");
    // Index 999999 matches no adapter, so the file gets the ADAPTER line and nothing else.
    EXPECT_EQ(dhcpsrv::ConfigureIniFile(999999), dhcpsrv::RebuildResult::AdapterMissing);
    EXPECT_EQ(ReadIni(),
              "[General]\nShutDownIncorrect=0\nADAPTER=999999   ; Do not modify manualy\n");
}

TEST(PoolForAddressTest, PoolSitsAtTheTopOrTheBottomOfTheSubnet) {
    // Last octets up to 249 get the pool at 250-251; 250 and 251 would fall inside that pool, so
    // they get 2-3 instead.
    EXPECT_EQ(dhcpsrv::PoolForAddress("192.168.0.10"), "192.168.0.250-251");
    EXPECT_EQ(dhcpsrv::PoolForAddress("10.0.0.251"), "10.0.0.2-3");
    EXPECT_EQ(dhcpsrv::PoolForAddress("10.0.0.250"), "10.0.0.2-3");
    EXPECT_EQ(dhcpsrv::PoolForAddress("10.0.0.249"), "10.0.0.250-251");
    EXPECT_EQ(dhcpsrv::PoolForAddress("0.0.0.0"), "0.0.0.250-251");
}

TEST_F(ConfigFileTest, OptionKeysResolveClientThenBindSetThenGeneral) {
    const std::string client = "02-11-22-33-44-55";
    Set(client, "DNS_1", "1.1.1.1");
    Set("General_1", "DNS_1", "2.2.2.2");
    Set("General_1", "DNS_2", "2.2.2.3");
    Set(client, "DNS_3", ""); // empty counts as absent
    Set("General", "DNS_3", "3.3.3.4");
    Set(client, "NAME", "fifteen-chars-x"); // a 15-byte buffer keeps 14
    struct Case {
        const char* key;
        int bindIndex;
        std::size_t buffer;
        const char* value;
    };
    // A bind index of 0 or -1 skips General_1, so DNS_2 reads empty. The client's value wins for
    // any bind index, and the client's empty DNS_3 falls through to General.
    const Case cases[] = {
        {"DNS_1", 1, 24, "1.1.1.1"},
        {"DNS_2", 1, 24, "2.2.2.3"},
        {"DNS_2", 0, 24, ""},
        {"DNS_2", -1, 24, ""},
        {"DNS_3", 1, 24, "3.3.3.4"},
        {"DNS_1", 5, 24, "1.1.1.1"},
        {"SUBNETMASK", 1, 24, "255.255.0.0"},
        {"NAME", 0, 15, "fifteen-chars-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " bind " + std::to_string(c.bindIndex));
        EXPECT_EQ(dhcpsrv::ReadOptionKey(c.buffer, c.key, client, c.bindIndex), c.value);
    }
    // Each byte becomes two uppercase hex digits, joined by hyphens.
    EXPECT_EQ(dhcpsrv::ClientKey(reinterpret_cast<const std::uint8_t*>("\x00\x1a\x2b"), 3),
              "00-1A-2B");
}

TEST_F(ConfigFileTest, LeaseEndOnlyForAutoConfiguredClients) {
    const std::uint8_t mac[] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // There is no AutoConfig stamp yet, so no LeaseEnd is written.
    dhcpsrv::WriteLeaseEnd(mac, 6, 60, 1000);
    EXPECT_EQ(Get("02-11-22-33-44-55", "LeaseEnd"), "");
    dhcpsrv::WriteAutoConfigClient(mac, 6, "169.254.1.2");
    const std::string stamp = Get("02-11-22-33-44-55", "AutoConfig");
    EXPECT_EQ(stamp.size(), std::string("12/12/2026 10:00:00").size()) << stamp;
    dhcpsrv::WriteLeaseEnd(mac, 6, 60, 1000);
    // The lease end is the time plus the lease: 1000 + 60 = 1060.
    EXPECT_EQ(Get("02-11-22-33-44-55", "LeaseEnd"), "1060");
    // 0xFFFFFFF0 + 1000 is past 4294967295, so the stored value stops at that maximum.
    dhcpsrv::WriteLeaseEnd(mac, 6, 0xFFFFFFF0u, 1000); // past 32 bits: never runs out
    EXPECT_EQ(Get("02-11-22-33-44-55", "LeaseEnd"), "4294967295");
    dhcpsrv::WriteClientLeaseTime(mac, 6);
    EXPECT_EQ(Get("02-11-22-33-44-55", "LEASETIME"), "604800");
}

} // namespace
