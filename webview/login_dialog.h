// The login a device page asks for (HTTP Basic or Digest). What the
// technician types is handed to the engine for this session only: it is
// never stored, written or traced here.
#pragma once

#include <QDialog>

class QLineEdit;

namespace webview {

class LoginDialog : public QDialog {
    Q_OBJECT
  public:
    // address: "host:port" of the device; realm: the device's own words.
    LoginDialog(const QString& address, const QString& realm, QWidget* parent);

    QString User() const;
    QString Password() const;

  private:
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
};

} // namespace webview
