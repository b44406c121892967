// The device pane: the list of answering devices above the panel with the
// selected device's details and command buttons.
#pragma once

#include "resources/bundle.h"

#include <QWidget>

class QListWidget;

namespace discovery::ui {

class DevicePane : public QWidget {
    Q_OBJECT
  public:
    // Builds the pane from template 101 and the panel from template 130 of the module.
    static DevicePane* Create(const res::ResourceModule& module, QWidget* parent);

    QListWidget* List() const { return list_; }
    QWidget* Panel() const { return panel_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    explicit DevicePane(QWidget* parent);
    QListWidget* list_ = nullptr;
    QWidget* panel_ = nullptr;
};

} // namespace discovery::ui
