#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QWidget>
#include <sys/un.h>
#include <unistd.h>

namespace app {
namespace {

constexpr int kConnectTimeoutMs = 1000;

constexpr std::size_t kSocketPathCapacity = sizeof(sockaddr_un{}.sun_path) - 1;

bool FitsSocketAddress(const QString& path) {
    return static_cast<std::size_t>(QFile::encodeName(path).size()) <= kSocketPathCapacity;
}

// One instance per class name on each desktop, as the window search found it:
// per user and per display. The socket goes into the user's own runtime folder
// when there is one: no other user can take its name there first, and what a
// killed run leaves behind is gone at logout. Otherwise, or when the folder's
// path leaves no room for the name in a socket address, it lies in the temporary
// folder.
QString SocketPath(const QString& className) {
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY", qEnvironmentVariable("DISPLAY"));
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    const QString name =
        QStringLiteral("tolvik-zelkor-%1-%2-%3").arg(className).arg(::getuid()).arg(display);
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo runtime(runtimeDir);
    // A runtime folder handed down from another user (sudo -E) is not this user's.
    if (QDir::isAbsolutePath(runtimeDir) && runtime.isDir() && runtime.ownerId() == ::getuid()) {
        const QString path = QDir(runtimeDir).filePath(name);
        if (FitsSocketAddress(path)) {
            return path;
        }
    }
    return QDir(QDir::tempPath()).filePath(name);
}

} // namespace

bool RaiseRunningInstance(const QString& className) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath(className));
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        return false;
    }
    socket.write("raise");
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

InstanceServer::InstanceServer(const QString& className, QWidget* window)
    : QObject(window), server_(new QLocalServer(this)), window_(window) {
    const QString path = SocketPath(className);
    // Nobody answered there a moment ago, so a left-over socket is stale.
    if (!server_->listen(path)) {
        QLocalServer::removeServer(path);
        if (!server_->listen(path)) {
            const QString reason =
                FitsSocketAddress(path)
                    ? server_->errorString()
                    : QStringLiteral("longer than a socket address holds (%1 bytes)")
                          .arg(kSocketPathCapacity);
            listenProblem_ = QStringLiteral("cannot listen on %1: %2").arg(path, reason);
        }
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* knock = server_->nextPendingConnection()) {
            connect(knock, &QLocalSocket::disconnected, knock, &QObject::deleteLater);
            window_->showNormal();
            window_->raise();
            window_->activateWindow();
        }
    });
}

} // namespace app
