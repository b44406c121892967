#pragma once

#include <QDialog>

namespace app {

// A modal dialog built from a template. Closing it or pressing Escape ends it
// with 0, as Cancel does.
class TemplateDialog : public QDialog {
  public:
    using QDialog::QDialog;
    void reject() override { done(0); }
};

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

} // namespace app
