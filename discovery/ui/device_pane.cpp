#include "discovery/ui/device_pane.h"

#include "app/core/app_state.h"
#include "resources/dialog_builder.h"

#include <QListWidget>
#include <QPalette>

namespace discovery::ui {
namespace {

constexpr QColor kPaneBackground(51, 102, 153);
constexpr QColor kPanelBackground(0, 51, 102);
constexpr int kListId = 1005;
constexpr int kClearFlashId = 1019;
constexpr int kClearLogId = 1020;

void Paint(QWidget* widget, const QColor& background) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

DevicePane::DevicePane(QWidget* parent) : QWidget(parent) {}

DevicePane* DevicePane::Create(const res::ResourceModule& module, QWidget* parent) {
    const res::DialogTemplate* paneTemplate = module.Dialog(101);
    if (paneTemplate == nullptr)
        return nullptr;
    auto* pane = new DevicePane(parent);
    const res::BuiltDialog built = res::BuildDialog(*paneTemplate, pane, module);
    pane->setMinimumSize(0, 0);
    pane->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    Paint(pane, kPaneBackground);
    pane->list_ = qobject_cast<QListWidget*>(built.Control(kListId));

    if (const res::DialogTemplate* panelTemplate = module.Dialog(130)) {
        auto* panel = new QWidget(pane);
        const res::BuiltDialog panelBuilt = res::BuildDialog(*panelTemplate, panel, module);
        panel->setMinimumSize(0, 0);
        panel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        Paint(panel, kPanelBackground);
        for (QObject* child : panel->children()) {
            if (auto* label = qobject_cast<QWidget*>(child);
                label != nullptr && label->inherits("QLabel")) {
                QPalette palette = label->palette();
                palette.setColor(QPalette::Window, kPaneBackground);
                palette.setColor(QPalette::WindowText, Qt::white);
                label->setPalette(palette);
                label->setAutoFillBackground(true);
            }
        }
        const bool maintenance = app::MaintenanceMode;
        for (int id : {kClearFlashId, kClearLogId}) {
            if (QWidget* button = panelBuilt.Control(id))
                button->setVisible(maintenance);
        }
        pane->panel_ = panel;
    }
    return pane;
}

void DevicePane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    const int half = h / 2;
    if (list_ != nullptr)
        list_->setGeometry(10, 10, w - 20, h - 20 - half);
    if (panel_ != nullptr)
        panel_->setGeometry(10, half, w - 20, half - 10);
}

} // namespace discovery::ui
