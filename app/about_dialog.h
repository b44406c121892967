#pragma once

class QWidget;

namespace app {

// The About box (dialog 103 of the resources in use), modal over owner.
void RunAboutDialog(QWidget* owner);

} // namespace app
