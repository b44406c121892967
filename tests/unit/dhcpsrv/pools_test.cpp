/*
 * Tests pool parsing and automatic address choice against the lease book kept in the fixture's
 * settings file. Each test edits sections through Set, asks dhcpsrv::AutoConfigure for an address
 * through Choose, and checks the returned address, the trace lines and the raised events. Lease
 * writes a client section as auto-configuration leaves it, so the chooser treats that address as
 * taken and may later take it back.
 */
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/pools.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

namespace {

class PoolsTest : public dhcptest::DhcpTest {
  protected:
    // Asks AutoConfigure for an address for the given bind index at the fixture clock's time; no
    // result maps to "none" so a failed choice compares as a plain string.
    std::string Choose(int bindIndex = 0) {
        return dhcpsrv::AutoConfigure(server_, bindIndex, clock_).value_or("none");
    }
    // Writes IPADDR and an AutoConfig stamp, and LeaseEnd only when one is given, so an empty
    // leaseEnd stands for a lease never acknowledged.
    void Lease(const std::string& key, const std::string& address, const std::string& leaseEnd) {
        Set(key, "IPADDR", address);
        Set(key, "AutoConfig", "12/12/2026 10:00:00");
        if (!leaseEnd.empty())
            Set(key, "LeaseEnd", leaseEnd);
    }
};

TEST_F(PoolsTest, ParsesPoolsAndTracesTheInvalidOnes) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Accepted forms are a start address and a last-octet end, with text after the range allowed
    // ("and more"); refused are an end below the start, a first octet of 0, an end of 256, no
    // range at all, an octet of 300 and letters.
    const Case cases[] = {
        {"169.254.1.2-3", true}, {"10.0.0.5-5", true},    {"10.0.0.5-9 and more", true},
        {"10.0.0.5-4", false},   {"0.1.2.3-4", false},    {"10.0.0.5-256", false},
        {"10.0.0.5", false},     {"10.0.300.1-2", false}, {"a.b.c.d-e", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Records are cleared per case so WasTraced sees only this parse's line.
        ClearRecords();
        EXPECT_EQ(dhcpsrv::ParsePool(c.text).has_value(), c.valid);
        EXPECT_EQ(WasTraced(std::string("IP pool configuration \"") + c.text + "\" invalid\r\n"),
                  !c.valid);
    }
}

TEST_F(PoolsTest, ChoosesTheFirstFreeAddressAndSkipsTakenOnes) {
    // The first free address of the fixture's pool is .2, and choosing it raises event 2 with that
    // address.
    EXPECT_EQ(Choose(), "169.254.1.2");
    EXPECT_EQ(Events(), std::vector<std::string>{"2 169.254.1.2"});
    Lease("02-00-00-00-00-02", "169.254.1.2", "");
    EXPECT_EQ(Choose(), "169.254.1.3");
    EXPECT_TRUE(WasTraced("Exclude 169.254.1.2 from IP pool\r\n"));

    // The server's own address is never handed out, nor is [General] IPADDR.
    Set("Settings", "IPPOOL_0", "169.254.1.1-3");
    // .1 is the server's own address, so with .2 leased, pool .1-.3 leaves only .3 and pool .1-.2
    // leaves nothing, which is traced as an empty pool.
    EXPECT_EQ(Choose(), "169.254.1.3");
    Set("Settings", "IPPOOL_0", "169.254.1.1-2");
    EXPECT_EQ(Choose(), "none");
    EXPECT_TRUE(WasTraced("Auto configuration failed (IP pool empty)\r\n"));
}

TEST_F(PoolsTest, AssociatedBindsDrawOnlyFromTheirOwnPool) {
    Set("Settings", "IPPOOL_1", "10.0.1.7-8");
    Set("Settings", "IPPOOL_2", "bad");
    EXPECT_EQ(Choose(1), "169.254.1.2"); // not associated: every pool, in key order
    Set("Settings", "AssociateBindsToPools", "1");
    // With AssociateBindsToPools set, bind 1 draws only from IPPOOL_1, and bind 2, whose pool is
    // invalid, gets nothing.
    EXPECT_EQ(Choose(1), "10.0.1.7");
    EXPECT_EQ(Choose(-1), "169.254.1.2"); // no usable bind: every pool
    EXPECT_EQ(Choose(2), "none");
}

TEST_F(PoolsTest, AnAddressHeldIsOfferedThroughNoOverlappingPool) {
    // .2 and .3 are in both pools; once their clients hold them, only .4 is free.
    Set("Settings", "IPPOOL_1", "169.254.1.2-4");
    Lease("02-00-00-00-00-02", "169.254.1.2", "");
    EXPECT_EQ(Choose(), "169.254.1.3");
    Lease("02-00-00-00-00-03", "169.254.1.3", "");
    EXPECT_EQ(Choose(), "169.254.1.4");
    Lease("02-00-00-00-00-04", "169.254.1.4", "");
    EXPECT_EQ(Choose(), "none");
}

TEST_F(PoolsTest, TakesBackTheLeaseThatEndedLongestAgo) {
    // Lease ends are wall-clock seconds; these sit 100 s either side of the fixture clock's wall
    // time, so one lease has run out and the other has not.
    const std::string past = std::to_string(dhcptest::kWallSeconds - 100);
    const std::string future = std::to_string(dhcptest::kWallSeconds + 100);
    struct Case {
        const char* what;
        std::string first, second; // LeaseEnd of the clients at .2 and .3
        const char* chosen;
        const char* deleted;
    };
    // Only a lease already ended can be taken back; the smallest LeaseEnd wins and a tie goes to
    // the section earlier in the file. Ends 1000 and 900: the .3 client is deleted and .3 offered.
    const Case cases[] = {
        {"the earlier end wins", "1000", "900", "169.254.1.3", "02-00-00-00-00-03"},
        {"equal ends: first in the file", "900", "900", "169.254.1.2", "02-00-00-00-00-02"},
        {"one still running", future, past, "169.254.1.3", "02-00-00-00-00-03"},
        {"both still running", future, future, "none", nullptr},
        {"no lease end (never acknowledged)", "", "", "none", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restoring the direct-link file starts each case without the sections or deletions of the
        // one before.
        WriteIni(dhcptest::kDirectLink);
        Lease("02-00-00-00-00-02", "169.254.1.2", c.first);
        Lease("02-00-00-00-00-03", "169.254.1.3", c.second);
        ClearRecords();
        EXPECT_EQ(Choose(), c.chosen);
        if (c.deleted) {
            EXPECT_EQ(Get(c.deleted, "IPADDR"), "");
            EXPECT_TRUE(WasTraced(std::string("Delete auto-config client with physical address ") +
                                  c.deleted + "\r\n"));
        }
    }
    // Set by hand (no AutoConfig): never taken back, however old its lease end.
    WriteIni(dhcptest::kDirectLink);
    Set("02-00-00-00-00-02", "IPADDR", "169.254.1.2");
    Set("02-00-00-00-00-02", "LeaseEnd", "5");
    Lease("02-00-00-00-00-03", "169.254.1.3", future);
    // The .3 lease runs into the future and .2 was set by hand, so no address remains.
    EXPECT_EQ(Choose(), "none");
}

} // namespace
