/*
 * Builds Qt widgets from a dialog template. BuildDialog picks the font with DialogFont and sizes
 * the root with DialogUnitsToPixels. It then passes each control template to CreateControl, which
 * converts the control's rectangle to pixels and chooses a creator by kind. Some creators adjust
 * that rectangle before CreateControl applies it. Clicks reach the caller through ReportClicks;
 * when the root is a CommandDialog, they pass through its Command, so a reject() made inside the
 * handler closes the dialog instead of reporting command 2 again.
 */
#include "resources/dialog_builder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace res {

namespace {

// Rounds to nearest, halves away from zero, as dialog-unit conversion does on
// Windows; truncating would drift controls by a pixel against each other.
int MulDiv(int value, int numerator, int denominator) {
    // Widening to long long keeps value * numerator from overflowing int. For example, MulDiv(10,
    // 7, 4) gives a product of 70 and a half of 2, so (70 + 2) / 4 = 18 (17.5 rounds up).
    // MulDiv(-10, 7, 4) gives -18 by the mirrored branch.
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    const long long result =
        product >= 0 ? (product + half) / denominator : -((-product + half) / denominator);
    return static_cast<int>(result);
}

// A plain static shows "&x" as an underlined x and "&&" as '&'. Without a
// buddy a QLabel has no mnemonic, so the marks are dropped.
QString StaticText(const std::string& text, bool noPrefix) {
    const QString source = QString::fromStdString(text);
    if (noPrefix) {
        return source;
    }
    QString shown;
    shown.reserve(source.size());
    // For example, "Save && &Quit" becomes "Save & Quit". A lone '&' at the end is dropped,
    // because the continue skips it with nothing to pair.
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (source[i] == QLatin1Char('&')) {
            if (i + 1 < source.size() && source[i + 1] == QLatin1Char('&')) {
                shown += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        shown += source[i];
    }
    return shown;
}

QSize NaturalSize(const QIcon& icon) {
    const auto sizes = icon.availableSizes();
    // A null icon lists no sizes, so a missing icon still yields 32x32. An SS_ICON static then
    // keeps that size, even though it shows no pixmap.
    return sizes.isEmpty() ? QSize(32, 32) : sizes.first();
}

void ReportClicks(QAbstractButton* button, QWidget* root, int id,
                  const std::function<void(int)>& onCommand) {
    if (!onCommand) {
        return;
    }
    // Using root as the context object ends the connection when root is destroyed. The lambda
    // holds its own copy of onCommand and the id.
    QObject::connect(button, &QAbstractButton::clicked, root, [onCommand, id] { onCommand(id); });
}

QWidget* CreateStatic(const ControlTemplate& c, QWidget* root, const ResourceModule& icons,
                      QRect& rect) {
    auto* label = new QLabel(root);
    // Texts may come from a device: never let them turn into rich text.
    label->setTextFormat(Qt::PlainText);
    if (c.HasStyle("SS_ICON")) {
        // An icon static takes its icon's size, whatever the template says.
        const QIcon icon = IconFromModule(icons, c.icon);
        const QSize size = NaturalSize(icon);
        if (!icon.isNull()) {
            label->setPixmap(icon.pixmap(size));
        }
        // Only the size is replaced; the position still comes from the template's converted x and
        // y.
        rect.setSize(size);
        return label;
    }
    Qt::Alignment horizontal = Qt::AlignLeft;
    if (c.HasStyle("SS_CENTER")) {
        horizontal = Qt::AlignHCenter;
    } else if (c.HasStyle("SS_RIGHT")) {
        horizontal = Qt::AlignRight;
    }
    label->setAlignment(horizontal | Qt::AlignTop);
    // Wrapping is on unless the template asks for a single-line static with either style.
    label->setWordWrap(!c.HasStyle("SS_LEFTNOWORDWRAP") && !c.HasStyle("SS_SIMPLE"));
    label->setText(StaticText(c.text, c.HasStyle("SS_NOPREFIX")));
    return label;
}

QWidget* CreateButton(const ControlTemplate& c, QWidget* root, const ResourceModule& icons,
                      const std::function<void(int)>& onCommand, const QRect& rect) {
    const QString text = QString::fromStdString(c.text);
    if (c.HasStyle("BS_GROUPBOX")) {
        return new QGroupBox(text, root);
    }
    if (c.HasStyle("BS_ICON")) {
        auto* button = new QToolButton(root);
        const QIcon icon = IconFromModule(icons, c.icon);
        button->setIcon(icon);
        // The icon never exceeds the converted rectangle. For example, a 32x32 icon in a 24x20
        // button is drawn at 24x20.
        button->setIconSize(NaturalSize(icon).boundedTo(rect.size()));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        ReportClicks(button, root, c.id, onCommand);
        return button;
    }
    auto* button = new QPushButton(text, root);
    if (c.HasStyle("BS_DEFPUSHBUTTON")) {
        button->setDefault(true);
    }
    ReportClicks(button, root, c.id, onCommand);
    return button;
}

QWidget* CreateEdit(const ControlTemplate& c, QWidget* root) {
    auto* edit = new QLineEdit(QString::fromStdString(c.text), root);
    if (c.HasStyle("ES_PASSWORD")) {
        edit->setEchoMode(QLineEdit::Password);
    }
    if (c.HasStyle("ES_READONLY")) {
        edit->setReadOnly(true);
    }
    if (c.HasStyle("ES_CENTER")) {
        edit->setAlignment(Qt::AlignCenter);
    } else if (c.HasStyle("ES_RIGHT")) {
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Without either border style the edit has no frame, matching a borderless template edit.
    edit->setFrame(c.HasStyle("WS_BORDER") || c.HasStyle("WS_EX_CLIENTEDGE"));
    return edit;
}

QWidget* CreateListBox(const ControlTemplate& c, QWidget* root) {
    auto* list = new QListWidget(root);
    list->setSortingEnabled(c.HasStyle("LBS_SORT"));
    if (!c.HasStyle("WS_BORDER") && !c.HasStyle("WS_EX_CLIENTEDGE")) {
        list->setFrameShape(QFrame::NoFrame);
    }
    return list;
}

QWidget* CreateComboBox(const ControlTemplate& c, QWidget* root, QRect& rect) {
    auto* combo = new QComboBox(root);
    // CBS_DROPDOWN and CBS_SIMPLE have an edit field; CBS_DROPDOWNLIST does not.
    if (c.HasStyle("CBS_DROPDOWN") || c.HasStyle("CBS_SIMPLE")) {
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
    }
    // The template's height includes the dropped-down list; the closed box is
    // as high as its own font needs.
    rect.setHeight(combo->sizeHint().height());
    return combo;
}

QWidget* CreateProgress(QWidget* root) {
    auto* bar = new QProgressBar(root);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

QWidget* CreateControl(const ControlTemplate& c, QWidget* root, const QFont& font,
                       const ResourceModule& icons, const std::function<void(int)>& onCommand) {
    // The rectangle is converted before dispatch, so the creators that take it by reference can
    // adjust it before setGeometry uses it below.
    QRect rect = DialogUnitsToPixels(font, c.x, c.y, c.width, c.height);
    QWidget* widget = nullptr;
    if (c.kind == "static") {
        widget = CreateStatic(c, root, icons, rect);
    } else if (c.kind == "button") {
        widget = CreateButton(c, root, icons, onCommand, rect);
    } else if (c.kind == "edit") {
        widget = CreateEdit(c, root);
    } else if (c.kind == "listbox") {
        widget = CreateListBox(c, root);
    } else if (c.kind == "combobox") {
        widget = CreateComboBox(c, root, rect);
    } else if (c.kind == "progress") {
        widget = CreateProgress(root);
    } else {
        // Only a hand-made template gets here; keep the id findable.
        widget = new QWidget(root);
    }
    widget->setObjectName(QStringLiteral("control_%1").arg(c.id));
    widget->setProperty("controlId", c.id);
    widget->setGeometry(rect);
    if (c.HasStyle("WS_DISABLED")) {
        widget->setEnabled(false);
    }
    // The style list carries the negation as its own entry, so this checks for that exact string;
    // a control without it stays visible.
    if (c.HasStyle("NOT WS_VISIBLE")) {
        widget->setVisible(false);
    }
    return widget;
}

bool IsShellDialogFace(const QString& face) {
    // An empty face also maps to the application font, so a template without a font behaves like a
    // shell-dialog one.
    return face.isEmpty() || face == QLatin1String("MS Shell Dlg") ||
           face == QLatin1String("MS Shell Dlg 2");
}

} // namespace

QWidget* BuiltDialog::Control(int id) const {
    // An id that was never listed, including -1, gives nullptr.
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
}

QFont DialogFont(const DialogTemplate& dialog) {
    const QString face = QString::fromStdString(dialog.fontFace);
    QFont font = IsShellDialogFace(face) ? QApplication::font() : QFont(face);
    // A size of zero or less falls back to 8 points.
    font.setPointSize(dialog.fontSize > 0 ? dialog.fontSize : 8);
    return font;
}

QRect DialogUnitsToPixels(const QFont& font, int x, int y, int width, int height) {
    const QFontMetrics metrics(font);
    const int advance = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // This is the average of 52 letter widths, rounded to the nearest value. For example, an
    // advance of 312 gives (312 + 26) / 52 = 6, so x = 10 dialog units becomes MulDiv(10, 6, 4) =
    // 15 pixels. With a line height of 13, y = 8 becomes 13 pixels.
    const int averageWidth = (advance + 26) / 52;
    const int lineHeight = metrics.height();
    return {MulDiv(x, averageWidth, 4), MulDiv(y, lineHeight, 8), MulDiv(width, averageWidth, 4),
            MulDiv(height, lineHeight, 8)};
}

BuiltDialog BuildDialog(const DialogTemplate& dialog, QWidget* root, const ResourceModule& icons,
                        const std::function<void(int)>& onCommand) {
    BuiltDialog built;
    built.root = root;
    // With no root, the result holds no controls and nothing is created.
    if (root == nullptr) {
        return built;
    }
    const QFont font = DialogFont(dialog);
    root->setFont(font);
    root->setWindowTitle(QString::fromStdString(dialog.caption));
    const QSize size = DialogUnitsToPixels(font, 0, 0, dialog.width, dialog.height).size();
    // A child pane may be resized later by its parent, while a top-level dialog keeps its template
    // size.
    if (dialog.HasStyle("WS_CHILD")) {
        root->resize(size);
    } else {
        root->setFixedSize(size);
    }
    // The stay-on-top hint only affects top-level windows, so it is skipped for a root embedded in
    // another widget.
    if (dialog.HasStyle("WS_EX_TOPMOST") && root->isWindow()) {
        root->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    // When the root is not a CommandDialog, clicks go straight to onCommand. If onCommand is
    // empty, ReportClicks connects nothing.
    std::function<void(int)> report = onCommand;
    if (auto* commandDialog = dynamic_cast<CommandDialog*>(root); commandDialog && onCommand) {
        commandDialog->SetCommandHandler(onCommand);
        // Routing clicks through Command gives buttons, Escape and the close box the same
        // reentrancy guard.
        report = [commandDialog](int id) { commandDialog->Command(id); };
    }
    for (const auto& control : dialog.controls) {
        QWidget* widget = CreateControl(control, root, font, icons, report);
        if (control.id != -1) {
            // The first of two equal ids wins, as a lookup by id finds it first.
            built.controls.emplace(control.id, widget);
        }
    }
    return built;
}

QIcon IconFromModule(const ResourceModule& module, int id) {
    const std::vector<std::uint8_t>* png = module.Icon(id);
    // A missing or empty entry gives a null icon without trying to decode anything.
    if (png == nullptr || png->empty()) {
        return {};
    }
    QPixmap pixmap;
    // Data that does not load as PNG also gives a null icon.
    if (!pixmap.loadFromData(png->data(), static_cast<uint>(png->size()), "PNG")) {
        return {};
    }
    return QIcon(pixmap);
}

CommandDialog::CommandDialog(QWidget* parent) : QDialog(parent) {}

void CommandDialog::SetCommandHandler(std::function<void(int)> handler) {
    handler_ = std::move(handler);
}

void CommandDialog::Command(int id) {
    if (!handler_) {
        return;
    }
    // The handler may end the dialog with reject(); that must not report again.
    const bool outer = !inHandler_;
    inHandler_ = true;
    handler_(id);
    if (outer) {
        inHandler_ = false;
    }
}

void CommandDialog::reject() {
    // Without a handler, or while one is running, this is a plain QDialog reject that ends the
    // dialog.
    if (!handler_ || inHandler_) {
        QDialog::reject();
        return;
    }
    // Escape leads here, then to the handler with id 2. If that handler calls reject(), inHandler_
    // is set, so the call ends the dialog instead of recursing.
    Command(2);
}

} // namespace res
