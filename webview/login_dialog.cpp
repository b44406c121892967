/*
 * Builds the login form for a device's HTTP authentication request. It holds a line naming the
 * address, the realm when the device sent one, and user and password fields with OK and Cancel.
 * Text from the device is shown only as plain text, with control characters blanked and length
 * capped. User and Password read the fields' current text, so a caller reads them once the dialog
 * has returned.
 */
#include "webview/login_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace webview {
namespace {

// A realm longer than this is cut: 200 characters show as the first 120 followed by "...".
constexpr int kMaxRealmShown = 120;

// The realm is the device's text: shown as plain text, one line, cut short.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Plain text keeps markup in the device's words, such as "<b>", from being rendered; word wrap
    // keeps a long line from widening the dialog.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

QString OneLine(QString text) {
    for (QChar& c : text) {
        // Newlines, tabs and other control characters become spaces, so the realm stays on one
        // line.
        if (c.category() == QChar::Other_Control) {
            c = QLatin1Char(' ');
        }
    }
    return text.size() > kMaxRealmShown ? text.left(kMaxRealmShown) + QStringLiteral("...") : text;
}

} // namespace

LoginDialog::LoginDialog(const QString& address, const QString& realm, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("Login"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel(
        QStringLiteral("The device at %1 asks for a user name and password.").arg(address), this));
    // An empty realm gets no line at all rather than a bare "Realm:".
    if (!realm.isEmpty()) {
        QLabel* shown = PlainLabel(QStringLiteral("Realm: %1").arg(OneLine(realm)), this);
        shown->setObjectName(QStringLiteral("realm"));
        layout->addWidget(shown);
    }
    auto* form = new QFormLayout;
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("user"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name:"), user_);
    form->addRow(QStringLiteral("Password:"), password_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Focus starts in the user name field so the technician can type at once.
    user_->setFocus();
}

QString LoginDialog::User() const {
    return user_->text();
}

QString LoginDialog::Password() const {
    return password_->text();
}

} // namespace webview
