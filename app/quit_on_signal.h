#pragma once

class QWidget;

namespace app {

// SIGTERM and SIGINT close the window as Exit does, so the run still ends
// properly: the adapter repair that may be pending runs after the event loop.
void CloseOnTerminationSignals(QWidget* window);

} // namespace app
