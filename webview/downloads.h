// A download a device page starts (a configuration backup): saved only where
// the technician chooses, its progress and end told in words.
#pragma once

#include <QString>
#include <functional>

class QWebEngineDownloadRequest;
class QWidget;

namespace webview {

using NoticeSink = std::function<void(const QString& line)>;

// Asks where to save (the Downloads folder and the name the device suggests);
// cancels the download when the technician chooses nothing.
void SaveDownload(QWebEngineDownloadRequest* download, QWidget* dialogParent, NoticeSink notice);

} // namespace webview
