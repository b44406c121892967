// The window's adapter-dependent paths against the real kernel, inside a
// private network namespace (root): Connect, SelectDevice, and the
// configuration dialog's repair of an adapter left static.
#include "netprep/adapters.h"
#include "platform/tool_environment.h"
#include "tests/unit/app/config_window.h"
#include "tests/unit/netprep/network_fixture.h"
#include "webview/browser_host.h"

#include <QAction>
#include <QMessageBox>
#include <cstdlib>
#include <sys/stat.h>

namespace {

using configtest::ProcessEvents;
namespace fs = std::filesystem;
using nettest::Cmd;

// SetUp returns early through ReportNoPrivateNetwork when no private network is available, leaving
// window_ null; that is why TearDown checks window_. The peer namespace holds the far ends of
// every veth pair the tests add.
class NetWindowTest : public configtest::ConfigWindowTest {
  protected:
    void SetUp() override {
        if (!nettest::HavePrivateNetwork())
            return nettest::ReportNoPrivateNetwork();
        // Created once per fixture and kept when a case calls SetUp again, so adapters added later
        // can still move their far ends into it.
        if (!far_)
            far_ = std::make_unique<nettest::PeerNamespace>();
        ConfigWindowTest::SetUp();
    }
    void TearDown() override {
        // Deletes by name any adapter a case may have left, so a failed expectation does not carry
        // links into the next case or test. IndexOf returning 0 is taken to mean the link is
        // absent.
        for (const char* name : {"zc0", "zc1", "zn0"}) {
            if (nettest::IndexOf(name) != 0)
                nettest::CmdCode({"ip", "link", "del", name});
        }
        if (window_)
            ConfigWindowTest::TearDown();
    }
    // An adapter whose far end lies in the other namespace, as a cable to a device would.
    long AddAdapter(const std::string& name) {
        // A veth pair: name is the near end and name+"p" the far end, which is moved into the peer
        // namespace by its process id.
        Cmd({"ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"});
        Cmd({"ip", "link", "set", name + "p", "netns", std::to_string(far_->Pid())});
        Cmd({"ip", "link", "set", name, "up"});
        // The kernel's interface index is what the tests store under ADAPTER and compare against.
        return static_cast<long>(nettest::IndexOf(name));
    }
    std::unique_ptr<nettest::PeerNamespace> far_; // the devices' side
    // Writes the index to the ADAPTER key in the form FormatManagedNumber gives.
    void StoreAdapter(long index) {
        settings::WriteIniString(settings::kGeneral, settings::kAdapterKey,
                                 settings::FormatManagedNumber(index));
    }
};

TEST_F(NetWindowTest, ConnectNeedsExactlyOneUsableAdapter) {
    // An index no adapter in the namespace is expected to have, for the case where the stored
    // adapter is gone.
    constexpr long kGone = 999999;
    struct Case {
        const char* name;
        int adapters;
        long stored; // -1: none, 0: the first adapter, else as it is
        bool starts;
    };
    // The namespace's adapters are veth ends: virtual, so never taken by
    // themselves; the one ADAPTER names is used. (The only adapter backed by
    // hardware is taken by itself: netprep's tests show it with a sysfs of their own.)
    const Case cases[] = {
        {"no adapter", 0, -1, false},         {"one virtual, none stored", 1, -1, false},
        {"one virtual, stored", 1, 0, true},  {"several, none stored", 2, -1, false},
        {"stored but gone", 1, kGone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown, removing the settings file and SetUp give each case a new window and an empty
        // ini, while far_ survives.
        TearDown();
        fs::remove(Ini());
        SetUp();
        long first = -1;
        for (int i = 0; i < c.adapters; ++i) {
            const long index = AddAdapter("zc" + std::to_string(i));
            if (i == 0)
                first = index;
        }
        // A stored value of 0 is mapped to the first adapter's kernel index, for example zc0's;
        // kGone is written as it is.
        if (c.stored != -1)
            StoreAdapter(c.stored == 0 ? first : c.stored);
        // Kept so the failing cases can show that Connect left ADAPTER exactly as it was.
        const std::string storedBefore = General(settings::kAdapterKey);

        QString caption;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Records the caption, text and icon when the modal is a message box, and closes any modal
        // so OnCommand can return.
        const configtest::ModalAnswer answer([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                caption = box->windowTitle();
                text = box->text();
                icon = box->icon();
            }
            modal->close();
        });
        // A message box opened by Connect blocks inside this call until the answer closes it.
        window_->OnCommand(app::kCmdConnect);

        if (c.starts) {
            EXPECT_FALSE(answer.Answered());
            EXPECT_FALSE(window_->Action(app::kCmdConnect)->isEnabled()); // connecting
            EXPECT_FALSE(window_->Action(app::kCmdConfiguration)->isEnabled());
            EXPECT_EQ(General(settings::kAdapterKey), settings::FormatManagedNumber(first));
        } else {
            EXPECT_TRUE(answer.Answered());
            EXPECT_EQ(icon, QMessageBox::Warning);
            EXPECT_EQ(caption, "Error");
            EXPECT_EQ(text, "No network adapter has been selected. Select a network adapter in "
                            "the configuration screen.");
            EXPECT_TRUE(window_->Action(app::kCmdConnect)->isEnabled()); // menu unchanged
            EXPECT_TRUE(window_->Action(app::kCmdConfiguration)->isEnabled());
            EXPECT_EQ(General(settings::kAdapterKey), storedBefore);
        }
        // Events queued by the command are handled while the case's adapters still exist.
        ProcessEvents();
        // Deleted per case because the next case adds adapters with the same names.
        for (int i = 0; i < c.adapters; ++i)
            Cmd({"ip", "link", "del", "zc" + std::to_string(i)});
    }
}

TEST_F(NetWindowTest, SelectDeviceOpensOnlyAddressesInTheAdaptersSubnet) {
    const long index = AddAdapter("zc0");
    Cmd({"ip", "addr", "add", "10.77.0.1/24", "dev", "zc0"});
    StoreAdapter(index);
    struct Case {
        const char* name;
        const char* address;
        std::uint16_t port;
        int page;             // after the events
        core::Device current; // afterwards
        const char* lastDevice;
    };
    const Case cases[] = {
        {"the current device", "10.77.0.5", 80, 205, {"10.77.0.5", 80}, "unset"},
        {"outside the subnet", "10.78.0.9", 80, 210, {"10.77.0.5", 80}, "unset"},
        {"inside the subnet",
         "10.77.0.9",
         8080,
         app::kPageDevice,
         {"10.77.0.9", 8080},
         "10.77.0.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_->ShowStatusPage(core::StatusPage::NetworkReady);
        parts_.discovery.current.Set({"10.77.0.5", 80});
        settings::WriteIniString(settings::kGeneral, settings::kLastDeviceKey, "unset");
        window_->SelectDevice(c.address, c.port);
        ProcessEvents();
        EXPECT_EQ(window_->CurrentPage(), c.page);
        EXPECT_EQ(parts_.discovery.current.Address(), c.current.address);
        EXPECT_EQ(parts_.discovery.current.Get().port, c.current.port);
        EXPECT_EQ(General(settings::kLastDeviceKey), c.lastDevice);
        // Only the opened device page requests a URL, built from the selected address and port.
        if (c.page == app::kPageDevice) {
            EXPECT_EQ(window_->Browser()->RequestedUrl(), "http://10.77.0.9:8080/zelkor");
        }
    }
}

// OK with a repair pending gives the adapter back to automatic addressing on
// the cable before the settings file is rebuilt from its addresses.
TEST_F(NetWindowTest, OkRepairsTheStaticAdapterBeforeTheRebuild) {
    const testsupport::TempDir tools("zelkor-tools");
    const std::string dhclientLog = (tools.Path() / "dhclient.log").string();
    {
        std::ofstream(tools.Path() / "dhclient")
            << "#!/bin/sh\necho \"$*\" >> '" << dhclientLog << "'\n";
        ::chmod((tools.Path() / "dhclient").c_str(), 0755);
    }
    ::setenv(platform::kToolPathVariable,
             (tools.Path().string() + ":" + platform::kSystemToolFolders).c_str(), 1);

    // The repair is tried both with restore_.adapter naming the index and with 0; in both runs
    // ADAPTER already holds the index.
    for (const bool requestNamesAdapter : {true, false}) {
        SCOPED_TRACE(requestNamesAdapter ? "the run named the adapter" : "left by a crashed run");
        const long index = AddAdapter("zn0");
        // The far end is brought up so the near end has a live peer.
        far_->Cmd({"ip", "link", "set", "zn0p", "up"});
        // A leased address from before; the static one goes in front of it.
        Cmd({"ip", "addr", "add", "10.70.0.2/24", "dev", "zn0", "valid_lft", "900", "preferred_lft",
             "900"});
        StoreAdapter(index);
        // The adapter is made static, the last shutdown is marked incorrect and a repair is marked
        // pending, which is the state OK must undo.
        netprep::SetAdapterStatic("zn0");
        settings::WriteIniString(settings::kGeneral, settings::kShutDownIncorrectKey, "1");
        restore_.pending = true;
        restore_.adapter = requestNamesAdapter ? static_cast<std::uint32_t>(index) : 0;

        const auto dialog = OpenDialog();
        QComboBox* adapters = dialog->AdapterCombo();
        // The adapter combo is preselected from the stored ADAPTER value.
        EXPECT_EQ(adapters->currentData().toLongLong(), index); // ADAPTER preselected
        EXPECT_TRUE(adapters->currentText().startsWith("zn0"))
            << adapters->currentText().toStdString();
        // Command 1 is OK; the dialog's result is the chosen adapter's index.
        dialog->OnCommand(1);
        EXPECT_EQ(dialog->result(), index);

        // After the repair, zn0's IPv4 addresses no longer include 169.254.1.1.
        EXPECT_EQ(Cmd({"ip", "-4", "-o", "address", "show", "dev", "zn0"}).find("169.254.1.1"),
                  std::string::npos);
        // The settings file is rebuilt from the addresses left on the adapter, so the first bind
        // address is the leased 10.70.0.2.
        EXPECT_EQ(settings::ReadIniString("Settings", "IPBIND_0", "", 64), "10.70.0.2");
        // The repair also clears the incorrect-shutdown flag and the pending request, and keeps
        // ADAPTER on the index.
        EXPECT_EQ(General(settings::kShutDownIncorrectKey), "0");
        EXPECT_EQ(General(settings::kAdapterKey), settings::FormatManagedNumber(index));
        EXPECT_FALSE(restore_.pending);
        EXPECT_EQ(restore_.adapter, 0u);
        EXPECT_NE(configtest::ReadBytes(dhclientLog).find("zn0"), std::string::npos);
        // Removed so the next pass adds zn0 again and its log check sees only that pass's dhclient
        // call.
        Cmd({"ip", "link", "del", "zn0"});
        fs::remove(dhclientLog);
    }
    ::unsetenv(platform::kToolPathVariable);
}

} // namespace
