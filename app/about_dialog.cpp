/*
 * Shows the About box from the resources in use as a modal dialog that OK or Cancel ends; when
 * those resources have no such dialog, nothing is shown.
 */
#include "app/about_dialog.h"

#include "app/core/app_state.h"
#include "resources/dialog_builder.h"

namespace app {
namespace {
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
} // namespace

void RunAboutDialog(QWidget* owner) {
    const auto module = Resources();
    const res::DialogTemplate* about = module->Dialog(103);
    if (about == nullptr) {
        return;
    }
    res::CommandDialog dialog(owner);
    res::BuildDialog(*about, &dialog, *module, [&dialog](int id) {
        if (id == kIdOk || id == kIdCancel) {
            dialog.done(0);
        }
    });
    dialog.exec();
}

} // namespace app
