/*
 * Asks for the maintenance access code in the executable's own dialog and returns 1 only on a
 * match. The entry is cut to the buffer capacity, upper-cased and compared whole, and OK closes
 * the dialog whether or not the code matches.
 */
#include "app/access_code_dialog.h"

#include "resources/dialog_builder.h"

#include <QLineEdit>

namespace app {
namespace {
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kAccessCodeEdit = 1018;
constexpr int kEntryCapacity = 259; // characters the entry buffer holds
} // namespace

bool IsAccessCodeCorrect(const QString& entry) {
    return entry.left(kEntryCapacity).toUpper() == QLatin1String("58104729");
}

int RunAccessCodeDialog() {
    const res::ResourceModule executable;
    const res::DialogTemplate* code = executable.Dialog(134);
    if (code == nullptr) {
        return 0;
    }
    res::CommandDialog dialog;
    QLineEdit* edit = nullptr;
    const res::BuiltDialog built =
        res::BuildDialog(*code, &dialog, executable, [&dialog, &edit](int id) {
            if (id == kIdOk) {
                dialog.done(edit != nullptr && IsAccessCodeCorrect(edit->text()) ? 1 : 0);
            } else if (id == kIdCancel) {
                dialog.done(0);
            }
        });
    // The edit is looked up before exec, so the OK handler can read it; when the dialog has no
    // such edit, OK ends with 0.
    edit = qobject_cast<QLineEdit*>(built.Control(kAccessCodeEdit));
    return dialog.exec() == 1 ? 1 : 0;
}

} // namespace app
