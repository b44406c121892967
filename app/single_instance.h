// One running instance per window class name: a second start raises the first
// window and ends.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QWidget;

namespace app {

// True when an instance with that class name runs; it has been asked to come
// to the front.
bool RaiseRunningInstance(const QString& className);

// Listens for later starts and raises window when one knocks.
class InstanceServer : public QObject {
  public:
    InstanceServer(const QString& className, QWidget* window);

    // Why nobody listens (a later start then opens a window of its own); empty
    // when listening.
    const QString& ListenProblem() const { return listenProblem_; }

  private:
    QLocalServer* server_;
    QWidget* window_;
    QString listenProblem_;
};

} // namespace app
