// The device pane: the list of answering devices above the panel with the
// selected device's details and command buttons. The rows mirror the
// device list handed in; the pane keeps its own copy of every record, so the
// receive thread can replace or drop a row while a button is being handled.
#pragma once

#include "discovery/device_list.h"
#include "resources/bundle.h"

#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace core {
class Shell;
}

namespace discovery {
class Transport;
}

namespace discovery::ui {

// Panel controls.
inline constexpr int kListId = 1005;
inline constexpr int kAlarmId = 1012;
inline constexpr int kLocationId = 1013;
inline constexpr int kAddressId = 1014;
inline constexpr int kTypeId = 1015;
inline constexpr int kSerialId = 1016;
inline constexpr int kRenewIpId = 1017;
inline constexpr int kRebootId = 1018;
inline constexpr int kClearFlashId = 1019;
inline constexpr int kClearLogId = 1020;
inline constexpr int kMacId = 1021;

// Asks a Yes/No question with the warning icon; true for Yes. Empty: the message box.
using Confirmation =
    std::function<bool(QWidget* owner, const QString& caption, const QString& text)>;

// What the pane works with; all of it outlives the pane.
struct PaneLinks {
    DeviceList& devices;
    Transport& transport;
    core::Shell& shell;
    bool maintenance = false; // the clear buttons are shown
    Confirmation confirmation;
};

class DevicePane : public QWidget {
    Q_OBJECT
  public:
    // Builds the pane from template 101 and the panel from template 130 of the
    // module (no panel without template 130), and makes it the pane that shows
    // the device list. nullptr without template 101.
    // The confirmation texts come from the module as well.
    static DevicePane* Create(std::shared_ptr<const res::ResourceModule> module, QWidget* parent,
                              PaneLinks links);
    ~DevicePane() override;

    QListWidget* List() const { return list_; }
    QWidget* Panel() const { return panel_; }
    QWidget* Control(int id) const; // a panel control by id

    // A list notification: shows the selected row and makes its device current.
    void OnListCommand();
    // A panel button, by its index id - 1012.
    void DeviceCommandHandler(int index);
    void FillDevicePanel(const DeviceRecord& record);
    void ClearDevicePanel();
    // A copy of the selected row's record.
    std::optional<DeviceRecord> SelectedRecord() const;
    // Brings the rows and the panel in line with the device list now.
    void Sync();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    DevicePane(QWidget* parent, PaneLinks links);
    void QueueSync();
    bool AskYesNo(const QString& caption, const QString& text);

    PaneLinks links_;
    std::shared_ptr<const res::ResourceModule> module_;
    QListWidget* list_ = nullptr;
    QWidget* panel_ = nullptr;
    std::map<int, QWidget*> panelControls_;
    std::map<std::uint64_t, DeviceRecord> records_; // the rows' records, GUI thread only
    std::atomic<bool> syncQueued_{false};
};

} // namespace discovery::ui
