/*
 * Tests of the device pane: devices are offered to the collector on a worker thread, and the pane
 * is checked through its rows, its panel labels, the shell calls it makes and the command
 * datagrams it leaves on the fake wire. The fixture builds the pane from a DiscoveryParts over a
 * fake wire, with the settings file in a per-test temporary directory. The confirmation prompt is
 * an injected callback that records each question and returns answer_. MakePane rebuilds the pane,
 * so a test that changes maintenance_ must call it afterwards. The last test drives the real main
 * window to check the page shown after Renew IP.
 */
#include "app/core/app_state.h"
#include "app/main_window.h"
#include "discovery/device_list.h"
#include "discovery/transport.h"
#include "discovery/ui/device_pane.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/app/window_parts.h"
#include "tests/unit/discovery/fake_wire.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

using discovery::ui::DevicePane;
using testing::ElementsAre;

// Several passes of the event loop, so that events posted while others are being handled are
// delivered too before a test checks the pane.
void ProcessEvents() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Devices answer on the receive thread.
void OfferFromWorker(discovery::DeviceCollector& collector, const std::string& address,
                     const std::string& location, const std::string& mac, std::uint16_t port = 80) {
    // The worker is joined before the events are processed, so the pane only sees the offer
    // through what the collector passes across threads. The type "DO-2" and serial "SN-1" are
    // fixed, and the panel tests read them back.
    std::thread worker(
        [&] { collector.AddOrReplaceDevice(address, location, "SN-1", "DO-2", mac, port); });
    worker.join();
    ProcessEvents();
}

class DevicePaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The ini path is set before the pane exists, so the last-device key a test writes, and
        // anything the pane writes, stay inside this test's directory.
        settings::SetIniPath((temp_ / "dhcpsrv.ini").string());
        MakePane();
    }
    void TearDown() override { pane_.reset(); }
    // The question callback records "caption | text" and returns answer_ as it stands at the
    // click, so a test sets answer_ first to choose between yes and no.
    discovery::ui::PaneLinks Links() {
        return discovery::ui::PaneLinks{
            parts_.list, parts_.transport, shell_, maintenance_,
            [this](QWidget*, const QString& caption, const QString& text) {
                questions_.push_back((caption + " | " + text).toStdString());
                return answer_;
            }};
    }
    void OfferFromWorker(const std::string& address, const std::string& location,
                         const std::string& mac, std::uint16_t port = 80) {
        ::OfferFromWorker(parts_.collector, address, location, mac, port);
    }
    void MakePane() {
        // The old pane is destroyed before the new one is built, so a rebuild starts with a single
        // pane.
        pane_.reset();
        pane_.reset(DevicePane::Create(app::Resources(), nullptr, Links()));
        ASSERT_NE(pane_, nullptr);
        // The layout test resizes this 220-wide pane to a height of 601 and derives the list and
        // panel geometry from that height.
        pane_->resize(220, 600);
        pane_->show();
        ProcessEvents();
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int i = 0; i < pane_->List()->count(); ++i)
            rows.push_back(pane_->List()->item(i)->text().toStdString());
        return rows;
    }
    std::string Value(int id) const {
        // Panel values are QLabels. Once filled they carry a leading space (" Hall"), and before
        // that they show the template's "Static".
        return qobject_cast<QLabel*>(pane_->Control(id))->text().toStdString();
    }
    void Click(int id) {
        qobject_cast<QPushButton*>(pane_->Control(id))->click();
        ProcessEvents();
    }
    void ClickRow(int row) {
        QListWidget* list = pane_->List();
        // Clicks the centre of the row's visual rectangle on the viewport, so selection goes the
        // same mouse path a user takes rather than through setCurrentRow.
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        ProcessEvents();
    }
    std::vector<std::vector<std::uint8_t>> Commands() {
        std::vector<std::vector<std::uint8_t>> commands;
        for (const auto& sent : parts_.wire.Sent()) {
            // Only 15-byte datagrams count as button commands, so other traffic on the wire, such
            // as a discovery broadcast, is left out. Bytes 7 to 10 hold the device address, byte
            // 11 the code and bytes 12 to 13 the parameter, high byte first.
            if (sent.size() == 15)
                commands.push_back(sent);
        }
        return commands;
    }

    testsupport::TempDir temp_{"zelkor-pane"};
    testsupport::RecordingShell shell_;
    testsupport::DiscoveryParts parts_{&shell_};
    bool maintenance_ = false;
    std::unique_ptr<DevicePane> pane_;
    std::vector<std::string> questions_;
    bool answer_ = false;
};

TEST_F(DevicePaneTest, OneRowPerMacUnderTheNewerLocationInSortedPlace) {
    OfferFromWorker("169.254.1.2", "Garage", "m1");
    OfferFromWorker("169.254.1.3", "attic", "m2");
    OfferFromWorker("169.254.1.4", "Kitchen", "m3");
    // Sorting ignores case: "attic" comes before "Garage".
    EXPECT_THAT(Rows(), ElementsAre("attic", "Garage", "Kitchen"));
    ClickRow(1);
    EXPECT_EQ(pane_->List()->currentRow(), 1);

    // The same MAC "m1" comes back from another address under "Yard". The Garage row goes, Yard
    // takes its sorted place, and the list still holds 3 devices.
    OfferFromWorker("169.254.1.5", "Yard", "m1");
    EXPECT_THAT(Rows(), ElementsAre("attic", "Kitchen", "Yard"));
    EXPECT_TRUE(pane_->List()->selectedItems().isEmpty()); // the replaced row's selection is gone
    EXPECT_EQ(static_cast<int>(parts_.list.Count()), 3);
}

TEST_F(DevicePaneTest, SelectingARowFillsThePanelAndSelectsTheDevice) {
    EXPECT_EQ(Value(discovery::ui::kLocationId), "Static"); // the template's text until filled
    OfferFromWorker("169.254.1.2", "Hall", "00:11:22:33:44:55", 81);
    OfferFromWorker("169.254.1.3", "Office", "m2", 80);
    ClickRow(0);
    EXPECT_EQ(Value(discovery::ui::kLocationId), " Hall");
    // A port other than 80 is appended (":81"), while the device on port 80 shows its bare
    // address.
    EXPECT_EQ(Value(discovery::ui::kAddressId), " 169.254.1.2:81");
    EXPECT_EQ(Value(discovery::ui::kTypeId), " DO-2");
    EXPECT_EQ(Value(discovery::ui::kSerialId), " SN-1");
    EXPECT_EQ(Value(discovery::ui::kMacId), " 00:11:22:33:44:55");
    ClickRow(1);
    EXPECT_EQ(Value(discovery::ui::kAddressId), " 169.254.1.3");
    EXPECT_THAT(shell_.Calls(), testing::Contains("select 169.254.1.2 81"));
    EXPECT_EQ(shell_.Calls().back(), "select 169.254.1.3 80");

    // A click below the last row with nothing selected changes nothing.
    pane_->List()->clearSelection();
    const std::size_t calls = shell_.Calls().size();
    // This point lies near the bottom of the viewport, below both rows. With the selection
    // cleared, the click must not reach the shell.
    QTest::mouseClick(pane_->List()->viewport(), Qt::LeftButton, {},
                      QPoint(5, pane_->List()->viewport()->height() - 3));
    ProcessEvents();
    EXPECT_EQ(shell_.Calls().size(), calls);
}

TEST_F(DevicePaneTest, OneNameInEitherCodePageShowsAndSortsAlike) {
    OfferFromWorker("169.254.1.2", "Zwolle", "m1");
    OfferFromWorker("169.254.1.3", "Z\xFCrich", "m2"); // Windows-1252
    OfferFromWorker("169.254.1.4", "Zug", "m3");
    OfferFromWorker("169.254.1.5", "Z\xC3\xBCrich", "m4"); // UTF-8
    // The Windows-1252 and UTF-8 spellings show the same text and both sort between "Zug" and
    // "Zwolle".
    EXPECT_THAT(Rows(), ElementsAre("Zug", "Z\u00fcrich", "Z\u00fcrich", "Zwolle"));
    for (int row : {1, 2}) {
        ClickRow(row);
        EXPECT_EQ(Value(discovery::ui::kLocationId), " Z\u00fcrich") << row;
    }
}

TEST_F(DevicePaneTest, LastDeviceIsPreselectedWithoutSelectDevice) {
    // With the key written before the offers, the matching device (row 1 after sorting "Annex" and
    // "Hall") is selected and made current, yet the shell receives no select call.
    settings::WriteIniString(settings::kGeneral, settings::kLastDeviceKey, "169.254.1.2");
    OfferFromWorker("169.254.1.9", "Annex", "m0");
    OfferFromWorker("169.254.1.2", "Hall", "m1");
    ASSERT_EQ(pane_->List()->currentRow(), 1);
    EXPECT_TRUE(pane_->List()->item(1)->isSelected());
    EXPECT_EQ(Value(discovery::ui::kAddressId), " 169.254.1.2");
    EXPECT_EQ(parts_.current.Address(), "169.254.1.2");
    EXPECT_TRUE(shell_.Calls().empty());
}

TEST_F(DevicePaneTest, RebootAskedNoSendsNothingAndYesRemovesTheRow) {
    // The button tests need an IPv4 host address from the transport; without one they are skipped.
    if (!parts_.transport.HostAddress())
        GTEST_SKIP() << "this machine has no IPv4 address at all";
    OfferFromWorker("169.254.1.2", "Hall", "m1");
    ClickRow(0);
    // Answering no: the question is recorded, nothing is sent and the row stays.
    answer_ = false;
    Click(discovery::ui::kRebootId);
    EXPECT_THAT(questions_, ElementsAre("Warning | Are you sure you wish to reboot the "
                                        "Dived-orodor."));
    EXPECT_TRUE(Commands().empty());
    EXPECT_THAT(Rows(), ElementsAre("Hall"));

    answer_ = true;
    Click(discovery::ui::kRebootId);
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0][11], discovery::ToWire(discovery::CommandCode::CMD_REBOOT));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Value(discovery::ui::kLocationId), "");
    // After the row is removed, the shell is told to select an empty address on port 80, hence the
    // two spaces.
    EXPECT_EQ(shell_.Calls().back(), "select  80");
}

TEST_F(DevicePaneTest, ButtonsSendTheirCodesAndOnlyRenewAndRebootRemove) {
    if (!parts_.transport.HostAddress())
        GTEST_SKIP() << "this machine has no IPv4 address at all";
    // Maintenance mode is read when the pane is built, so the pane is rebuilt to show the clear
    // buttons.
    maintenance_ = true;
    MakePane();
    answer_ = true;
    // Without a selection every button is silent.
    OfferFromWorker("169.254.1.2", "Hall", "m1");
    // No row is selected yet, so Alarm sends nothing even though a device is listed.
    Click(discovery::ui::kAlarmId);
    EXPECT_TRUE(Commands().empty());

    ClickRow(0);
    struct Case {
        int id;
        std::uint8_t code;
        std::uint16_t parameter;
        bool removes;
    };
    // Renew IP comes last because it removes the row. Alarm and Renew ask no question, which is
    // why only the two clear questions are expected below.
    for (const Case& c : {Case{discovery::ui::kAlarmId, 2, 10, false},
                          Case{discovery::ui::kClearFlashId, 4, 13, false},
                          Case{discovery::ui::kClearLogId, 5, 13, false},
                          Case{discovery::ui::kRenewIpId, 1, 1, true}}) {
        // Clearing the sent datagrams for each case leaves exactly the one datagram from this
        // click.
        parts_.wire.ClearSent();
        Click(c.id);
        const auto commands = Commands();
        ASSERT_EQ(commands.size(), 1u) << c.id;
        const auto& sent = commands[0];
        EXPECT_EQ(std::vector<std::uint8_t>(sent.begin() + 7, sent.begin() + 14),
                  (std::vector<std::uint8_t>{169, 254, 1, 2, c.code,
                                             static_cast<std::uint8_t>(c.parameter >> 8),
                                             static_cast<std::uint8_t>(c.parameter)}));
        EXPECT_EQ(Rows().empty(), c.removes) << c.id;
        if (!c.removes) {
            EXPECT_EQ(Value(discovery::ui::kLocationId), " Hall");
        }
    }
    EXPECT_THAT(questions_, ElementsAre("Warning | Are you sure you wish to erase the flash drive.",
                                        "Warning | Are you sure you wish to erase the log."));
    EXPECT_EQ(Value(discovery::ui::kLocationId), "");
}

TEST_F(DevicePaneTest, ClearButtonsAreHiddenOutsideMaintenance) {
    EXPECT_TRUE(pane_->Control(discovery::ui::kClearLogId)->isHidden());
    EXPECT_TRUE(pane_->Control(discovery::ui::kClearFlashId)->isHidden());
    EXPECT_FALSE(pane_->Control(discovery::ui::kRebootId)->isHidden());
    maintenance_ = true;
    MakePane();
    EXPECT_FALSE(pane_->Control(discovery::ui::kClearLogId)->isHidden());
    EXPECT_FALSE(pane_->Control(discovery::ui::kClearFlashId)->isHidden());
}

TEST_F(DevicePaneTest, ListAbovePanelAndTheColours) {
    pane_->resize(220, 601);
    ProcessEvents();
    // At a height of 601 the list starts at (10, 10), is 200 wide and 601 - 20 - 300 = 281 high;
    // the panel sits at y 300 and is 290 high.
    EXPECT_EQ(pane_->List()->geometry(), QRect(10, 10, 200, 601 - 20 - 300));
    EXPECT_EQ(pane_->Panel()->geometry(), QRect(10, 300, 200, 290));
    EXPECT_EQ(pane_->palette().color(QPalette::Window), QColor(51, 102, 153));
    EXPECT_EQ(pane_->Panel()->palette().color(QPalette::Window), QColor(0, 51, 102));
    const QPalette value = pane_->Control(discovery::ui::kMacId)->palette();
    EXPECT_EQ(value.color(QPalette::Window), QColor(51, 102, 153));
    EXPECT_EQ(value.color(QPalette::WindowText), QColor(255, 255, 255));
}

TEST_F(DevicePaneTest, SearchEmptiesListAndPanelAndTearDownEndsThePane) {
    OfferFromWorker("169.254.1.2", "Hall", "m1");
    ClickRow(0);
    // The discovery broadcast runs off the UI thread, and the emptying of list and panel shows up
    // only once events are processed.
    std::thread search([this] { parts_.transport.BroadcastDiscover(); });
    search.join();
    ProcessEvents();
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Value(discovery::ui::kLocationId), "");

    OfferFromWorker("169.254.1.2", "Hall", "m1");
    // Tear-down as on a language change: the list is emptied and the pane ends.
    parts_.list.Clear();
    pane_.reset();
    EXPECT_EQ(static_cast<int>(parts_.list.Count()), 0);
    OfferFromWorker("169.254.1.3", "Office", "m2"); // no pane to reach: nothing breaks
    // An older pane going does not take the newer one's notifications along.
    std::unique_ptr<DevicePane> older(DevicePane::Create(app::Resources(), nullptr, Links()));
    pane_.reset(DevicePane::Create(app::Resources(), nullptr, Links()));
    older.reset();
    ProcessEvents();
    EXPECT_THAT(Rows(), ElementsAre("Office"));
}

// With the real window: after Renew IP the device is no longer current and the
// page asks for a choice. Loopback addresses only: the browser navigates.
TEST(DevicePaneInWindow, RenewIpRemovesTheRowAndShowsStatus209) {
    testsupport::TempDir temp("zelkor-pane-window");
    settings::SetIniPath((temp / "dhcpsrv.ini").string());
    // A loopback address as the last device, so the real window's browser has something it can
    // navigate to.
    settings::WriteIniString(settings::kGeneral, settings::kLastDeviceKey, "127.0.0.5");
    testsupport::WindowParts parts;
    {
        app::MainWindow window;
        window.Create(parts.Links());
        window.show();
        ProcessEvents();
        auto* pane = qobject_cast<DevicePane*>(window.DevicePaneWidget());
        ASSERT_NE(pane, nullptr);
        OfferFromWorker(parts.discovery.collector, "127.0.0.5", "Bench", "m1");
        EXPECT_EQ(parts.discovery.current.Address(), "127.0.0.5");
        ASSERT_EQ(pane->List()->currentRow(), 0);
        // Renew IP on the preselected device removes its row, clears the current device and makes
        // the window show status page 209.
        qobject_cast<QPushButton*>(pane->Control(discovery::ui::kRenewIpId))->click();
        ProcessEvents();
        EXPECT_EQ(pane->List()->count(), 0);
        EXPECT_EQ(parts.discovery.current.Address(), "");
        EXPECT_EQ(window.CurrentPage(), 209);
    }
}

} // namespace
