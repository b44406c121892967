// The program's discovery in its window, on the laptop end of a virtual cable:
// real sockets, the real receive thread, the device pane, and device-sim on
// the other end. Run by discovery.sh inside the laptop namespace; it is given
// the device namespace and the simulator through the environment.
#include "app/main_window.h"
#include "core/current_device.h"
#include "core/shell.h"
#include "discovery/device_list.h"
#include "discovery/transport.h"
#include "discovery/ui/device_pane.h"
#include "netprep/preparation.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "tests/support/preparation_fakes.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <net/if.h>
#include <thread>

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Runs a command in the device namespace, or in the one of another network
// the laptop is on.
int InNamespace(const char* variable, const std::string& command) {
    return std::system(("ip netns exec " + Env(variable) + " " + command).c_str());
}
int InDevice(const std::string& command) {
    return InNamespace("DEVICE_NS", command);
}

// Processes events until the condition holds, at most the given time.
bool Within(int milliseconds, const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class CableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(Env("DEVICE_NS").empty()) << "run by tests/e2e/discovery.sh";
        settings::SetIniPath((temp_ / "dhcpsrv.ini").string());
        const unsigned adapter = ::if_nametoindex(Env("LAPTOP_IF").c_str());
        ASSERT_NE(adapter, 0u);
        settings::WriteIniString(settings::kGeneral, settings::kAdapterKey,
                                 std::to_string(adapter));
        ASSERT_TRUE(wire_.Open(discovery::UdpWire::Sockets::ReceiveAndSend));
        window_ = std::make_unique<app::MainWindow>();
        window_->Create(app::WindowLinks{current_, collector_, transport_, preparation_, &relay_});
        window_->show();
        window_->SetVoiceRecorder(
            [this](std::uint16_t seconds, const std::string& part, const std::string& url) {
                voices_.push_back(std::to_string(seconds) + " " + part + " " + url);
            });
        transport_.Start();
    }
    void TearDown() override {
        // As main() ends: the loop may be waiting for the window (a voice
        // request), which lets it go before the thread is joined.
        if (window_)
            window_->CloseGuiGate();
        transport_.Stop();
        window_.reset();
    }
    QListWidget* List() {
        return qobject_cast<discovery::ui::DevicePane*>(window_->DevicePaneWidget())->List();
    }

    static long ConfiguredAdapter() {
        return settings::ReadIniInt(settings::kGeneral, settings::kAdapterKey, -1);
    }
    int DeviceCount() const { return static_cast<int>(devices_.Count()); }

    testsupport::TempDir temp_{"zelkor-cable"};
    core::ShellRelay relay_;
    core::CurrentDevice current_;
    discovery::DeviceList devices_;
    discovery::DeviceCollector collector_{devices_, current_};
    discovery::UdpWire wire_;
    discovery::Transport transport_{wire_, platform::SystemClock(), collector_, &relay_,
                                    &ConfiguredAdapter};
    testsupport::InertPreparation inert_{relay_, platform::SystemClock()};
    netprep::Preparation& preparation_ = inert_.preparation;
    std::unique_ptr<app::MainWindow> window_;

    std::vector<std::string> voices_;
};

TEST_F(CableTest, OffersWhileSearchingAreOnlyNotedThenListed) {
    transport_.SetSearching(true);
    ASSERT_TRUE(transport_.BroadcastDiscover());
    ASSERT_TRUE(Within(3000, [this] { return transport_.OfferSeen(); }));
    EXPECT_EQ(DeviceCount(), 0);

    transport_.SetSearching(false);
    ASSERT_TRUE(transport_.BroadcastDiscover());
    ASSERT_TRUE(Within(3000, [this] { return List()->count() == 1; }));
    EXPECT_EQ(List()->item(0)->text(), QString::fromStdString(Env("SIM_LOCATION")));
}

TEST_F(CableTest, VoiceRequestOnlyFromTheCurrentDevice) {
    const std::string sim = Env("DEVICE_SIM");
    current_.Set({"169.254.1.2", 80});
    // Naming another device; a code other than 6; naming the device from
    // another address on the cable; from the device's address on another
    // network; then the current device itself.
    const std::string request = sim + " voice --seconds 4 --url http://x/up --part f";
    ASSERT_EQ(InDevice(request + " --from 169.254.1.3"), 0);
    ASSERT_EQ(InDevice(request + " --from 169.254.1.2 --code 2"), 0);
    ASSERT_EQ(InDevice(request + " --from 169.254.1.2 --source 169.254.1.9"), 0);
    ASSERT_EQ(InNamespace("OFFICE_NS", request + " --from 169.254.1.2"), 0);
    ASSERT_EQ(InDevice(sim + " voice --from 169.254.1.2 --seconds 7 "
                             "--url http://169.254.1.2/voice.cgi --part voicefile"),
              0);
    ASSERT_TRUE(Within(3000, [this] { return !voices_.empty(); }));
    Within(1500, [] { return false; }); // anything else would have come by now
    ASSERT_EQ(voices_.size(), 1u);
    EXPECT_EQ(voices_[0], "7 voicefile http://169.254.1.2/voice.cgi");
}

TEST_F(CableTest, FloodLeavesTheWindowResponsiveAndTheListRight) {
    const std::string sim = Env("DEVICE_SIM");
    // The window keeps handling events while the datagrams pour in.
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    ticker.start(10);
    std::atomic<bool> flooded{false};
    std::thread flood([&] {
        InDevice(sim + " flood --count 10000 --seed 3");
        flooded = true;
    });
    ASSERT_TRUE(Within(60000, [&] { return flooded.load(); }));
    flood.join();
    Within(500, [] { return false; });
    ticker.stop();
    EXPECT_LT(longestGap, 1000) << "the window stalled";
    // None of its broken OFFERs was listed.
    EXPECT_EQ(DeviceCount(), 0);
    EXPECT_EQ(List()->count(), 0);

    ASSERT_TRUE(transport_.BroadcastDiscover());
    ASSERT_TRUE(Within(3000, [this] { return List()->count() >= 1; }));
    Within(1000, [] { return false; });
    EXPECT_EQ(List()->count(), 1);
    EXPECT_EQ(DeviceCount(), 1);
    EXPECT_EQ(List()->item(0)->text(), QString::fromStdString(Env("SIM_LOCATION")));
}

} // namespace
