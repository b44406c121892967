/*
 * Turns a download a device page starts into a file at a place the technician picks. SaveDownload
 * builds a suggested path from the Downloads folder, or the home folder, and the device's file
 * name, then asks with a save dialog. It then points the download at the chosen folder and name
 * and accepts it. FollowProgress hangs its notices on the download's own signals, so they go with
 * the download object. Every outcome, a dismissed dialog included, reaches the technician through
 * the notice sink.
 */
#include "webview/downloads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <memory>

namespace webview {
namespace {

// At most one progress notice a second per download; the first can come only a full second after
// FollowProgress ran, since the timer starts there.
constexpr qint64 kProgressIntervalMs = 1000;

QString SuggestedPath(const QWebEngineDownloadRequest& download) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::homePath();
    }
    // The device names the file: only its last component, never a path.
    QString name = QFileInfo(download.downloadFileName()).fileName();
    // An empty name or one starting with a dot ('.', '..', a hidden file) becomes "download", so
    // the device cannot place a hidden file.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        name = QStringLiteral("download");
    }
    return QDir(folder).filePath(name);
}

void FollowProgress(QWebEngineDownloadRequest* download, const QString& path, NoticeSink notice) {
    // Shared through a pointer because the lambda's captures are const; the timer it points to can
    // still be restarted, and it lives as long as the connection.
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, download,
                     [download, path, notice, since] {
                         if (since->elapsed() < kProgressIntervalMs) {
                             return;
                         }
                         since->restart();
                         // A total of zero or less means the size is unknown, so only the bytes so
                         // far are told, e.g. "Downloading /home/a/x.bin: 4096 bytes".
                         const qint64 total = download->totalBytes();
                         notice(total > 0 ? QStringLiteral("Downloading %1: %2 of %3 bytes")
                                                .arg(path)
                                                .arg(download->receivedBytes())
                                                .arg(total)
                                          : QStringLiteral("Downloading %1: %2 bytes")
                                                .arg(path)
                                                .arg(download->receivedBytes()));
                     });
    QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download,
                     [download, path, notice] {
                         // Runs once the download ends however it ends; any state but completed or
                         // cancelled is told as a failure with the engine's reason.
                         switch (download->state()) {
                         case QWebEngineDownloadRequest::DownloadCompleted:
                             notice(QStringLiteral("Download saved: %1 (%2 bytes)")
                                        .arg(path)
                                        .arg(download->receivedBytes()));
                             break;
                         case QWebEngineDownloadRequest::DownloadCancelled:
                             notice(QStringLiteral("Download cancelled: %1").arg(path));
                             break;
                         default:
                             notice(QStringLiteral("Download failed: %1: %2")
                                        .arg(path, download->interruptReasonString()));
                             break;
                         }
                     });
}

} // namespace

void SaveDownload(QWebEngineDownloadRequest* download, QWidget* dialogParent, NoticeSink notice) {
    // The dialog runs an event loop: the session, and the download with it, may go meanwhile.
    QPointer<QWebEngineDownloadRequest> guard(download);
    const QString suggested = SuggestedPath(*download);
    const QString chosen =
        QFileDialog::getSaveFileName(dialogParent, QStringLiteral("Save download"), suggested);
    // The download was destroyed while the dialog ran, so there is nothing left to cancel, accept
    // or report.
    if (guard.isNull()) {
        return;
    }
    // An empty result means the dialog was dismissed; cancelling lets the engine drop the
    // download, and the notice names only the suggested file, not its folder.
    if (chosen.isEmpty()) {
        download->cancel();
        notice(QStringLiteral("Download not saved: %1").arg(QFileInfo(suggested).fileName()));
        return;
    }
    const QFileInfo target(chosen);
    // Directory and name must be set before accept, which starts writing to them.
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    // The signals are connected before accept, so progress from the very start reaches the
    // notices.
    FollowProgress(download, target.absoluteFilePath(), notice);
    notice(QStringLiteral("Downloading %1").arg(target.absoluteFilePath()));
    download->accept();
}

} // namespace webview
