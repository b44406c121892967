// Turns a dialog template into Qt widgets placed at its dialog-unit positions,
// converted with the template font's metrics (x * avgCharWidth / 4, y * height / 8).
#pragma once

#include "resources/bundle.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QRect>
#include <functional>
#include <map>

class QWidget;

namespace res {

struct BuiltDialog {
    QWidget* root = nullptr;
    std::map<int, QWidget*> controls; // by control id; controls without id are not listed
    QWidget* Control(int id) const;
};

// The font a template asks for ("MS Shell Dlg" maps to the desktop's UI font).
QFont DialogFont(const DialogTemplate& dialog);

// One dialog-unit rectangle in pixels for that font.
QRect DialogUnitsToPixels(const QFont& font, int x, int y, int width, int height);

// Builds the controls as children of root, sizes root to the template (and sets
// its window title and font). Push buttons report their id through onCommand,
// as a click would on Windows. Icons come from the given module.
//
// Controls are created in template order, so later ones stack above earlier
// ones (group boxes come before what they frame). Each gets the objectName
// "control_<id>" and the property "controlId". A control whose styles hold
// "NOT WS_VISIBLE" starts hidden, one with "WS_DISABLED" disabled. A template
// with the style "WS_CHILD" (a pane placed by its parent) gets its size as a
// start; any other root gets it as a fixed size.
//
// Escape and the close box of a QDialog end in reject(), not in a button:
// to see them as command 2 (Cancel), as on Windows, build into a
// CommandDialog; BuildDialog makes onCommand its handler.
BuiltDialog BuildDialog(const DialogTemplate& dialog, QWidget* root, const ResourceModule& icons,
                        const std::function<void(int)>& onCommand = {});

// An icon of the module, or a null icon when it has none.
QIcon IconFromModule(const ResourceModule& module, int id);

// A dialog whose Escape key and close box report command 2 (Cancel) to the
// handler, instead of closing the dialog; the handler decides whether the
// dialog ends. Inside the handler, accept(), reject() and done() end the
// dialog as usual. Without a handler it behaves as a plain QDialog.
class CommandDialog : public QDialog {
  public:
    explicit CommandDialog(QWidget* parent = nullptr);

    void SetCommandHandler(std::function<void(int)> handler);

    // Runs the handler for one command (BuildDialog routes clicks here).
    void Command(int id);

    // Outside the handler: Command(2). Inside it: ends the dialog.
    void reject() override;

  private:
    std::function<void(int)> handler_;
    bool inHandler_ = false;
};

} // namespace res
