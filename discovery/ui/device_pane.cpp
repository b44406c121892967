/*
 * Builds the device pane from resource dialog templates and keeps its list rows and detail panel
 * in step with the shared device list. Create wires the list's signals, focus events and the
 * panel's button callback into OnListCommand and DeviceCommandHandler, then registers QueueSync as
 * the device list's change listener. A change only posts one sync event; Sync then runs on the GUI
 * thread, takes a view of the list, rebuilds records_, merges the rows in place and applies any
 * panel clear or preselection. A button looks up its command in kButtons, may ask for
 * confirmation, sends through the transport and, for some commands, drops the device.
 */
#include "discovery/ui/device_pane.h"

#include "core/shell.h"
#include "discovery/device_text.h"
#include "discovery/transport.h"
#include "discovery/wdlp.h"
#include "resources/dialog_builder.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPalette>
#include <QSignalBlocker>

namespace discovery::ui {
namespace {

constexpr QColor kPaneBackground(51, 102, 153);
constexpr QColor kPanelBackground(0, 51, 102);
constexpr int kIdRole = Qt::UserRole;
// Registered once, during static initialisation, so the posted sync events never collide with
// another custom event type.
const QEvent::Type kSyncEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// One panel button: which command it sends, the string id of its question, and whether the device
// leaves the list once the command is sent.
struct Button {
    int index; // control id - 1012
    CommandCode code;
    int confirmation; // string id, 0 for none
    bool removesDevice;
};

// Each index is the control id minus kAlarmId, for example reboot is 1018 - 1012 = 6. Every code
// here also appears in kCommands, so FindCommand finds it in DeviceCommandHandler.
constexpr Button kButtons[] = {
    {kAlarmId - kAlarmId, CommandCode::CMD_ALARM, 0, false},
    {kRenewIpId - kAlarmId, CommandCode::CMD_RENEW_IP, 0, true},
    {kRebootId - kAlarmId, CommandCode::CMD_REBOOT, 112, true},
    {kClearFlashId - kAlarmId, CommandCode::CMD_CLEAR_FLASH, 111, false},
    {kClearLogId - kAlarmId, CommandCode::CMD_CLEAR_LOG, 113, false},
};

// Background colour only shows when the widget fills its background itself, hence the second
// setting.
void Paint(QWidget* widget, const QColor& background) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Strings are read into 100-character buffers; a missing one reads as "".
QString ResourceText(const res::ResourceModule& module, int id) {
    const std::string* text = module.String(id);
    // A module without the string yields an empty QString; a longer string keeps its first 99
    // characters.
    return text != nullptr ? QString::fromStdString(*text).left(99) : QString();
}

// Each row carries its device id under kIdRole; rows are matched to records by this id, never by
// their text.
std::uint64_t RowId(const QListWidgetItem* item) {
    return item->data(kIdRole).toULongLong();
}

QString DeviceText(const std::string& text) {
    return QString::fromStdString(DeviceTextToUtf8(text));
}

} // namespace

DevicePane::DevicePane(QWidget* parent, PaneLinks links)
    : QWidget(parent), links_(std::move(links)) {}

DevicePane::~DevicePane() {
    // Only while this pane is the one that shows the list.
    links_.devices.RemoveChangeListener(this);
}

DevicePane* DevicePane::Create(std::shared_ptr<const res::ResourceModule> shared, QWidget* parent,
                               PaneLinks links) {
    if (!shared) {
        return nullptr;
    }
    const res::ResourceModule& module = *shared;
    const res::DialogTemplate* paneTemplate = module.Dialog(101);
    if (paneTemplate == nullptr) {
        return nullptr;
    }
    // Nothing is allocated when the module or template 101 is missing. module_ is kept so that
    // later confirmation texts can still be read from it.
    auto* pane = new DevicePane(parent, std::move(links));
    pane->module_ = std::move(shared);
    const res::BuiltDialog built = res::BuildDialog(*paneTemplate, pane, module);
    // Lifts any size limits from the built dialog so that resizeEvent alone decides the geometry.
    pane->setMinimumSize(0, 0);
    pane->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    Paint(pane, kPaneBackground);
    pane->list_ = qobject_cast<QListWidget*>(built.Control(kListId));
    if (pane->list_ != nullptr) {
        // The rows come in the device list's order (by location, as a sorted
        // list box keeps them); the widget must not reorder them.
        pane->list_->setSortingEnabled(false);
        pane->list_->setSelectionMode(QAbstractItemView::SingleSelection);
        // Every notification of the list counts, as a click on the selected row does.
        connect(pane->list_, &QListWidget::itemSelectionChanged, pane,
                [pane] { pane->OnListCommand(); });
        connect(pane->list_, &QListWidget::itemClicked, pane, [pane] { pane->OnListCommand(); });
        connect(pane->list_, &QListWidget::itemDoubleClicked, pane,
                [pane] { pane->OnListCommand(); });
        // Focus changes reach the pane through eventFilter and count as list notifications too.
        pane->list_->installEventFilter(pane);
    }

    if (const res::DialogTemplate* panelTemplate = module.Dialog(130)) {
        auto* panel = new QWidget(pane);
        // The callback forwards ids 1012 to 1020 as indices 0 to 8. Ids 1013 to 1016 are labels,
        // which match no entry in kButtons and are dropped in DeviceCommandHandler.
        const res::BuiltDialog panelBuilt =
            res::BuildDialog(*panelTemplate, panel, module, [pane](int id) {
                if (id >= kAlarmId && id <= kClearLogId) {
                    pane->DeviceCommandHandler(id - kAlarmId);
                }
            });
        panel->setMinimumSize(0, 0);
        panel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        Paint(panel, kPanelBackground);
        // children() lists only the panel's direct children, so labels nested inside a group box
        // keep their own palette.
        for (QObject* child : panel->children()) {
            if (auto* label = qobject_cast<QLabel*>(child)) {
                QPalette palette = label->palette();
                palette.setColor(QPalette::Window, kPaneBackground);
                palette.setColor(QPalette::WindowText, Qt::white);
                label->setPalette(palette);
                label->setAutoFillBackground(true);
            } else if (auto* group = qobject_cast<QGroupBox*>(child)) {
                QPalette palette = group->palette();
                palette.setColor(QPalette::WindowText, Qt::white);
                group->setPalette(palette);
            }
        }
        // Hidden, not merely disabled, outside maintenance mode.
        const bool maintenance = pane->links_.maintenance;
        for (int id : {kClearFlashId, kClearLogId}) {
            if (QWidget* button = panelBuilt.Control(id)) {
                button->setVisible(maintenance);
            }
        }
        // Control() looks ids up in this copy; with no panel template it stays empty and every
        // lookup returns nullptr.
        pane->panelControls_ = panelBuilt.controls;
        pane->panel_ = panel;
        panel->show();
    }

    // This pane now shows the device list, in place of any earlier one.
    pane->links_.devices.SetChangeListener([pane] { pane->QueueSync(); }, pane);
    // Fills the rows straight away instead of waiting for the first change notification.
    pane->Sync();
    return pane;
}

QWidget* DevicePane::Control(int id) const {
    const auto found = panelControls_.find(id);
    return found == panelControls_.end() ? nullptr : found->second;
}

void DevicePane::QueueSync() {
    // Any thread. One queued sync covers every change made before it runs.
    if (!syncQueued_.exchange(true)) {
        // The event is handled in event() on the thread that owns the pane. Qt takes ownership of
        // the posted event.
        QCoreApplication::postEvent(this, new QEvent(kSyncEvent));
    }
}

bool DevicePane::event(QEvent* event) {
    if (event->type() == kSyncEvent) {
        Sync();
        return true;
    }
    return QWidget::event(event);
}

// The event still passes on to the list, so the list's own focus handling is unchanged.
bool DevicePane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        OnListCommand();
    }
    return QWidget::eventFilter(watched, event);
}

void DevicePane::Sync() {
    // Cleared before taking the view, so a change arriving while this sync runs posts a new event
    // and is not lost.
    syncQueued_ = false;
    DeviceListView view = links_.devices.Take();
    records_.clear();
    for (const DeviceRecord& row : view.rows) {
        records_[row.id] = row;
    }
    if (list_ != nullptr) {
        // Programmatic changes are no user notifications.
        const QSignalBlocker blocker(list_);
        const QList<QListWidgetItem*> selected = list_->selectedItems();
        // Taken before the merge so that a selected row which disappears can be detected
        // afterwards.
        const std::optional<std::uint64_t> selectedId =
            selected.isEmpty() ? std::nullopt : std::optional(RowId(selected.first()));
        // Rows keep their relative order in the device list, so one pass
        // drops the rows that left and inserts the new ones in place.
        int i = 0;
        // Example: rows A, B, C and view A, C, D. A matches (i=1); at C the loop deletes B, then C
        // matches (i=2); D is inserted at 2 (i=3). Nothing remains past i.
        for (const DeviceRecord& row : view.rows) {
            while (i < list_->count() && records_.count(RowId(list_->item(i))) == 0) {
                delete list_->takeItem(i);
            }
            if (i < list_->count() && RowId(list_->item(i)) == row.id) {
                ++i;
                continue;
            }
            auto* item = new QListWidgetItem(DeviceText(row.location));
            item->setData(kIdRole, QVariant::fromValue<qulonglong>(row.id));
            list_->insertItem(i++, item);
        }
        // Any rows left after the last view row belong to devices that have gone.
        while (list_->count() > i) {
            delete list_->takeItem(i);
        }
        // A deleted row takes its selection along; the view would move it on
        // to a neighbour, which the user never chose.
        if (selectedId && records_.count(*selectedId) == 0) {
            list_->clearSelection();
            list_->setCurrentItem(nullptr);
        }
    }
    if (view.clearPanel) {
        ClearDevicePanel();
    }
    if (view.preselected) {
        const auto found = records_.find(*view.preselected);
        // The signal blocker keeps setCurrentRow from reaching OnListCommand, so the panel is
        // filled explicitly below and the shell is not told here.
        if (found != records_.end() && list_ != nullptr) {
            const QSignalBlocker blocker(list_);
            for (int i = 0; i < list_->count(); ++i) {
                if (RowId(list_->item(i)) == found->first) {
                    list_->setCurrentRow(i);
                }
            }
            FillDevicePanel(found->second);
        }
    }
}

// The record comes from records_, not from the item's text; nullopt when there is no list, no
// selection, or the id no longer has a record.
std::optional<DeviceRecord> DevicePane::SelectedRecord() const {
    if (list_ == nullptr) {
        return std::nullopt;
    }
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    const auto found = records_.find(RowId(selected.first()));
    if (found == records_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void DevicePane::OnListCommand() {
    const std::optional<DeviceRecord> record = SelectedRecord();
    if (!record) {
        return;
    }
    FillDevicePanel(*record);
    // The panel and the shell's current device both follow the same copied record.
    links_.shell.SelectDevice(record->address, record->port);
}

void DevicePane::FillDevicePanel(const DeviceRecord& record) {
    // Each text gets a leading space. A control that is missing or is not a QLabel is skipped.
    const auto show = [this](int id, const std::string& text) {
        if (auto* label = qobject_cast<QLabel*>(Control(id))) {
            label->setText(QLatin1Char(' ') + DeviceText(text));
        }
    };
    show(kLocationId, record.location);
    show(kAddressId,
         record.port == 80 ? record.address : record.address + ':' + std::to_string(record.port));
    show(kTypeId, record.type);
    show(kSerialId, record.serial);
    show(kMacId, record.mac);
}

void DevicePane::ClearDevicePanel() {
    // Empties the same five labels that FillDevicePanel writes.
    for (int id : {kLocationId, kAddressId, kTypeId, kSerialId, kMacId}) {
        if (auto* label = qobject_cast<QLabel*>(Control(id))) {
            label->clear();
        }
    }
}

void DevicePane::DeviceCommandHandler(int index) {
    const Button* command = nullptr;
    // Linear search over kButtons; an index matching no entry leaves command null.
    for (const Button& candidate : kButtons) {
        if (candidate.index == index) {
            command = &candidate;
        }
    }
    if (command == nullptr) {
        return; // the value statics between the buttons
    }
    // A copy: the row may be replaced while the question is open.
    const std::optional<DeviceRecord> record = SelectedRecord();
    if (!record) {
        return;
    }
    // Commands with confirmation 0 go out without asking; caption string 110 is shared by every
    // question, and No cancels the command.
    if (command->confirmation != 0 &&
        !AskYesNo(ResourceText(*module_, 110), ResourceText(*module_, command->confirmation))) {
        return;
    }
    // Sent once: no answer is expected, a failing send goes unnoticed.
    links_.transport.SendCommand(record->address, command->code,
                                 FindCommand(command->code)->parameter);
    // Only renew-IP and reboot go on to remove the device.
    if (!command->removesDevice) {
        return;
    }
    // The device is about to change its address or restart.
    links_.devices.Remove(record->id);
    // Runs the sync now rather than queueing it, so the row is already gone when the handler
    // returns and the panel is cleared after it.
    Sync();
    ClearDevicePanel();
    links_.shell.SelectDevice("", 80);
}

bool DevicePane::AskYesNo(const QString& caption, const QString& text) {
    if (links_.confirmation) {
        // An injected confirmation replaces the message box entirely, so no dialog runs.
        return links_.confirmation(panel_, caption, text);
    }
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No,
                    panel_);
    return box.exec() == QMessageBox::Yes;
}

void DevicePane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // Example: height 400 gives half 200; the list spans y 10 to 190 (height 180) and the panel
    // spans y 200 to 390 (height 190), with 10-pixel margins on every side.
    const int half = h / 2;
    if (list_ != nullptr) {
        list_->setGeometry(10, 10, w - 20, h - 20 - half);
    }
    if (panel_ != nullptr) {
        panel_->setGeometry(10, half, w - 20, half - 10);
    }
}

} // namespace discovery::ui
