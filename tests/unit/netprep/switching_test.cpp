#include "netprep/adapters.h"
#include "netprep/repair.h"
#include "platform/address_config.h"
#include "platform/tool_environment.h"
#include "tests/unit/netprep/network_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nettest::Cmd;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteScript(const fs::path& path, const std::string& text) {
    std::ofstream(path) << "#!/bin/sh\n" << text;
    ::chmod(path.c_str(), 0755);
}

// A folder of stand-in tools searched before the system folders for one test
// (the tool seam: tools are never taken from PATH).
class FakeTools {
  public:
    explicit FakeTools(bool only = false) {
        const std::string path =
            only ? dir_.Path().string() : dir_.Path().string() + ":" + platform::kSystemToolFolders;
        ::setenv(platform::kToolPathVariable, path.c_str(), 1);
    }
    ~FakeTools() { ::unsetenv(platform::kToolPathVariable); }
    // A tool that appends its arguments to <name>.log and exits 0.
    void Recorder(const std::string& name) const {
        WriteScript(dir_ / name, "echo \"$*\" >> '" + Log(name).string() + "'\n");
    }
    fs::path Log(const std::string& name) const { return dir_ / (name + ".log"); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

  private:
    testsupport::TempDir dir_{"zelkor-tools"};
};

// What the kernel holds for our interface: its addresses (without the
// lifetimes, which count down) and all IPv4 routes.
std::string NetworkState() {
    const std::string addresses = Cmd({"ip", "-4", "-o", "address", "show", "dev", "zn0"});
    return std::regex_replace(addresses, std::regex(" *(valid|preferred)_lft \\S+"), "") +
           Cmd({"ip", "-4", "route", "show", "table", "main"});
}

class SwitchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!nettest::HavePrivateNetwork())
            return nettest::ReportNoPrivateNetwork();
        Cmd({"ip", "link", "add", "zn0", "type", "veth", "peer", "name", "zp0"});
        Cmd({"ip", "link", "set", "zn0", "up"});
        Cmd({"ip", "link", "set", "zp0", "up"});
        index_ = static_cast<long>(nettest::IndexOf("zn0"));
    }
    void TearDown() override {
        if (nettest::IndexOf("zn0") != 0)
            nettest::CmdCode({"ip", "link", "del", "zn0"});
    }
    long index_ = 0;
};

TEST_F(SwitchTest, Iproute2SwitchesAndRestoresExactlyWhatItAdded) {
    nettest::TraceCapture trace;
    FakeTools tools;
    tools.Recorder("dhclient");
    // the technician's own set-up must survive untouched
    Cmd({"ip", "addr", "add", "10.70.0.2/24", "dev", "zn0", "valid_lft", "900", "preferred_lft",
         "900"});
    Cmd({"ip", "route", "add", "default", "via", "10.70.0.1", "dev", "zn0", "metric", "100"});
    const std::string before = NetworkState();

    netprep::SetAdapterStatic("zn0");
    EXPECT_NE(Cmd({"ip", "-4", "-o", "address", "show", "dev", "zn0"}).find("inet 169.254.1.1/24"),
              std::string::npos);
    // no default route of ours: the technician's own stays the only one
    EXPECT_EQ(Cmd({"ip", "-4", "route", "show", "default"}),
              "default via 10.70.0.1 dev zn0 metric 100 \n");
    const auto record = netprep::FindAdapterRecord(index_);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->dhcpEnabled); // a fixed address now
    EXPECT_EQ(record->address,
              "169.254.1.1"); // the leased address is not the adapter's first any more
    EXPECT_TRUE(netprep::IsPrepared(*record));
    EXPECT_FALSE(netprep::PingDefaultGateway(index_)); // prepared: not pinged
    EXPECT_EQ(trace.Joined(), "");

    netprep::SetAdapterDhcp("zn0");
    EXPECT_EQ(NetworkState(), before);
    EXPECT_EQ(ReadFile(tools.Log("dhclient")), "-4 -nw zn0\n");
    EXPECT_EQ(trace.Joined(), "");

    // an administrative down/up drops the route: the rest is still restored without errors
    netprep::SetAdapterStatic("zn0");
    Cmd({"ip", "link", "set", "zn0", "down"});
    Cmd({"ip", "link", "set", "zn0", "up"});
    Cmd({"ip", "route", "replace", "default", "via", "10.70.0.1", "dev", "zn0", "metric", "100"});
    netprep::SetAdapterDhcp("zn0");
    netprep::SetAdapterDhcp("zn0"); // twice: nothing left to remove
    EXPECT_EQ(NetworkState(), before);
    EXPECT_EQ(trace.Joined(), "");
}

// Earlier versions also added a default route via 169.254.1.1 on the adapter,
// which took the laptop's other traffic to the cable: the undo removes it,
// whatever its metric, and nothing else.
TEST_F(SwitchTest, Iproute2UndoRemovesTheOldDefaultRouteViaTheStaticAddress) {
    nettest::TraceCapture trace;
    FakeTools tools;
    tools.Recorder("dhclient");
    Cmd({"ip", "addr", "add", "10.70.0.2/24", "dev", "zn0", "valid_lft", "900", "preferred_lft",
         "900"});
    Cmd({"ip", "route", "add", "default", "via", "10.70.0.1", "dev", "zn0", "metric", "100"});
    const std::string before = NetworkState();
    for (const char* metric : {"1", "7"}) {
        SCOPED_TRACE(metric);
        Cmd({"ip", "addr", "add", "169.254.1.1/24", "dev", "zn0"});
        Cmd({"ip", "route", "add", "default", "via", "169.254.1.1", "dev", "zn0", "metric",
             metric});
        const auto record = netprep::FindAdapterRecord(index_);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->gateway, "169.254.1.1");
        EXPECT_TRUE(netprep::IsPrepared(*record));
        EXPECT_FALSE(netprep::PingDefaultGateway(index_));
        netprep::SetAdapterDhcp("zn0");
        EXPECT_EQ(NetworkState(), before);
    }
    EXPECT_EQ(trace.Joined(), "");
}

TEST_F(SwitchTest, RepairClearsTheFlagAndRestoresTheAdapterOfTheSettings) {
    nettest::TraceCapture trace; // also points the settings at a temporary file
    FakeTools tools;
    tools.Recorder("dhclient");
    const std::string before = NetworkState();
    netprep::SetAdapterStatic("zn0");
    settings::WriteIniString(settings::kGeneral, settings::kAdapterKey,
                             settings::FormatManagedNumber(index_));
    settings::WriteIniString(settings::kGeneral, settings::kShutDownIncorrectKey, "1");

    ASSERT_EQ(netprep::AdapterToRepair(), static_cast<std::uint32_t>(index_));
    netprep::RepairAdapter(netprep::AdapterToRepair());
    EXPECT_EQ(NetworkState(), before);
    EXPECT_EQ(settings::ReadIniString(settings::kGeneral, settings::kShutDownIncorrectKey, "", 10),
              "0");

    // an adapter that is gone: nothing to switch, the flag is cleared all the same
    settings::WriteIniString(settings::kGeneral, settings::kShutDownIncorrectKey, "1");
    netprep::RepairAdapter(999999);
    EXPECT_EQ(settings::ReadIniString(settings::kGeneral, settings::kShutDownIncorrectKey, "", 10),
              "0");
    EXPECT_EQ(trace.Joined(), "No interface named \"\": nothing to switch back\n");
}

TEST_F(SwitchTest, NetworkManagerGetsAnUnsavedProfileOfOurOwn) {
    nettest::TraceCapture trace;
    FakeTools tools;
    // answers the queries from files; records every call
    WriteScript(tools / "nmcli",
                "dir='" + (tools / "").string() +
                    "'\n"
                    "echo \"$*\" >> \"$dir/nmcli.log\"\n"
                    "case \"$*\" in\n"
                    "  '-t -f DEVICE,STATE device status') cat \"$dir/devices\" || exit 8 ;;\n"
                    "  '-t -f DEVICE,STATE,CONNECTION device status') cat \"$dir/active\" ;;\n"
                    "  '-t -f NAME,UUID,TYPE,TIMESTAMP connection show') cat \"$dir/saved\" ;;\n"
                    "  '-g connection.interface-name connection show uuid u-other') echo zn9 ;;\n"
                    "  '-t -f NAME connection show') echo 'Wired connection 1'; cat "
                    "\"$dir/profiles\" 2>/dev/null ;;\n"
                    "  'connection add '*) echo 'tolvik-zelkor-zn0' > \"$dir/profiles\" ;;\n"
                    "  *' connection delete id tolvik-zelkor-zn0') rm -f \"$dir/profiles\" ;;\n"
                    "esac\n"
                    "exit 0\n");
    std::ofstream(tools / "devices") << "lo:unmanaged\nzn0:connected\n";
    // the daemon has re-activated the technician's profile once ours is gone
    std::ofstream(tools / "active") << "zn0:connected:Wired connection 1\n";
    const std::string before = NetworkState();

    netprep::SetAdapterStatic("zn0");
    netprep::SetAdapterDhcp("zn0");
    netprep::SetAdapterStatic("zn0");
    ::unlink((tools / "nmcli.log").c_str());
    netprep::SetAdapterStatic("zn0"); // a profile left by a killed run is replaced
    EXPECT_EQ(ReadFile(tools / "nmcli.log"),
              "-t -f DEVICE,STATE device status\n"
              "-t -f NAME connection show\n"
              "-w 30 connection delete id tolvik-zelkor-zn0\n"
              "connection add save no type ethernet ifname zn0 con-name tolvik-zelkor-zn0 "
              "connection.autoconnect no ipv4.method manual ipv4.addresses 169.254.1.1/24 "
              "ipv4.never-default yes ipv6.method ignore\n"
              "-w 30 connection up id tolvik-zelkor-zn0 ifname zn0\n");
    ::unlink((tools / "nmcli.log").c_str());
    netprep::SetAdapterDhcp("zn0");
    EXPECT_EQ(ReadFile(tools / "nmcli.log"), "-t -f DEVICE,STATE device status\n"
                                             "-t -f NAME connection show\n"
                                             "-w 30 connection delete id tolvik-zelkor-zn0\n"
                                             "-t -f DEVICE,STATE,CONNECTION device status\n");
    EXPECT_EQ(NetworkState(), before); // nothing went through iproute2
    EXPECT_EQ(trace.Joined(), "");

    // nothing autoconnects: the interface's profile used last comes up by its
    // UUID (never "device connect", which makes the daemon save a profile)
    std::ofstream(tools / "active") << "zn0:disconnected:\n";
    std::ofstream(tools / "saved") << "Wired connection 1:u-wired:802-3-ethernet:1700000000\n"
                                      "Other port:u-other:802-3-ethernet:1800000000\n"
                                      "Home:u-wifi:802-11-wireless:1900000000\n";
    ::unlink((tools / "nmcli.log").c_str());
    netprep::SetAdapterDhcp("zn0");
    const std::string log = ReadFile(tools / "nmcli.log");
    EXPECT_TRUE(log.ends_with("-w 30 connection up uuid u-wired ifname zn0\n")) << log;
    EXPECT_EQ(log.find("device connect"), std::string::npos);

    // an interface NetworkManager leaves alone, or no NetworkManager running: iproute2
    std::ofstream(tools / "devices") << "zn0:unmanaged\n";
    EXPECT_EQ(platform::ChooseAddressBackend("zn0"), platform::AddressBackend::Iproute2);
    fs::remove(tools / "devices");
    EXPECT_EQ(platform::ChooseAddressBackend("zn0"), platform::AddressBackend::Iproute2);
}

TEST_F(SwitchTest, FailingToolsAreTracedNeverRetried) {
    nettest::TraceCapture trace;
    {
        FakeTools nothing(/*only=*/true); // neither ip nor nmcli nor a DHCP client
        netprep::SetAdapterStatic("zn0");
        EXPECT_EQ(
            trace.Lines(),
            (std::vector<std::string>{
                "Error while trying to execute ip ip -4 address add 169.254.1.1/24 dev zn0\n"}));
        trace.Clear();
        netprep::SetAdapterDhcp("zn0");
        EXPECT_EQ(trace.Joined(),
                  "No DHCP client installed (dhclient, dhcpcd, udhcpc): zn0 gets no "
                  "address until one runs\n");
    }
    // an interface that went away (unplugged during the switch)
    trace.Clear();
    netprep::SetAdapterStatic("zngone");
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"GetExitCodeProcess reurned an error 1\n"}));
    trace.Clear();
    netprep::SetAdapterDhcp("zngone");
    EXPECT_EQ(trace.Joined(), "No interface named \"zngone\": nothing to switch back\n");

    // a tool that hangs is ended: the switch never blocks for good
    FakeTools hanging;
    WriteScript(hanging / "nmcli", "exec sleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::ChooseAddressBackend("zn0"), platform::AddressBackend::Iproute2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ChildProcess, RunsWaitsAndReportsWithoutAShell) {
    const platform::ChildResult missing = platform::RunProgram("/nonexistent/zelkor-tool", {"a"});
    EXPECT_FALSE(missing.started);
    const std::string sh = platform::FindProgram("sh");
    ASSERT_FALSE(sh.empty());
    EXPECT_EQ(platform::FindProgram("no-such-zelkor-tool"), "");
    const platform::ChildResult exited = platform::RunProgram(sh, {"-c", "exit 7"});
    EXPECT_TRUE(exited.started);
    EXPECT_EQ(exited.exitCode, 7);
    // arguments arrive as they are: no shell splits or expands them
    const platform::ChildResult echoed =
        platform::RunProgram(platform::FindProgram("printf"), {"[%s]", "a b", "$HOME", "*"}, true);
    EXPECT_EQ(echoed.output, "[a b][$HOME][*]");
    // descriptors of ours (sockets, files) never reach the tool
    const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 200);
    ASSERT_EQ(leaked, 200);
    const platform::ChildResult listed =
        platform::RunProgram(platform::FindProgram("ls"), {"/proc/self/fd"}, true);
    ::close(leaked);
    EXPECT_EQ(listed.output.find("200"), std::string::npos) << listed.output;
    const auto start = std::chrono::steady_clock::now();
    const platform::ChildResult slow =
        platform::RunProgram(platform::FindProgram("sleep"), {"20"}, false, 200);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_EQ(slow.exitCode, 128 + 9);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
