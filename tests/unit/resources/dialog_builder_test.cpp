/*
 * Checks that res::BuildDialog turns dialog templates from a ResourceModule into Qt widgets placed
 * in dialog units, and that the object it returns finds each control by id through Control. Each
 * test builds into a CommandDialog or a plain QWidget and may pass a callback that receives
 * control command ids; the fixture's default callback records them in commands_. The fixture
 * computes expected geometry with its own conversion, so a change in the builder's arithmetic
 * shows up as a mismatch. The last test builds every listed template of the default module and of
 * a Dutch bundle.
 */
#include "resources/dialog_builder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

namespace {

// Widgets need an application; no display is needed for these tests.
QApplication& App() {
    // argc and argv are static because QApplication keeps referring to them, so they must outlive
    // the application object.
    static int argc = 1;
    static char name[] = "resources_test";
    static char* argv[] = {name, nullptr};
    // The lambda runs once, so one QApplication is created per process, never deleted, and shared
    // by every test.
    static QApplication* app = [] {
        // The platform variable is set before the constructor because it is read when the
        // application is created; offscreen rendering needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

class DialogBuilder : public ::testing::Test {
  protected:
    // Creates the application before any test body constructs a widget.
    void SetUp() override { App(); }

    // The dialog-unit conversion worked out independently of the builder.
    static QRect Expected(const QFont& font, int x, int y, int w, int h) {
        QFontMetrics fm(font);
        // One horizontal unit is a quarter of the average letter width, rounded to whole pixels;
        // e.g. if the 52 letters advance 312 pixels, avg is 6 and x=205 gives lround(307.5) = 308.
        const double avg = std::round(
            fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0);
        const double height = fm.height();
        auto across = [&](int v) { return static_cast<int>(std::lround(v * avg / 4)); };
        // One vertical unit is an eighth of the font height; with a height of 13, y=79 gives
        // lround(128.375) = 128.
        auto down = [&](int v) { return static_cast<int>(std::lround(v * height / 8)); };
        return {across(x), down(y), across(w), down(h)};
    }

    res::ResourceModule english_;
    std::vector<int> commands_;
    std::function<void(int)> record_ = [this](int id) { commands_.push_back(id); };
};

TEST_F(DialogBuilder, PlacesConfigurationDialogInDialogUnits) {
    const auto* tmpl = english_.Dialog(129);
    ASSERT_NE(tmpl, nullptr);
    res::CommandDialog dialog;
    auto built = res::BuildDialog(*tmpl, &dialog, english_, record_);

    EXPECT_EQ(dialog.windowTitle(), "Configuration");
    EXPECT_EQ(dialog.font().family(), QApplication::font().family());
    EXPECT_EQ(dialog.font().pointSize(), 8);
    // Equal minimum and maximum sizes show that a dialog gets a fixed size taken from the
    // template's 316 by 100 units.
    const QRect size = Expected(dialog.font(), 0, 0, 316, 100);
    EXPECT_EQ(dialog.minimumSize(), size.size());
    EXPECT_EQ(dialog.maximumSize(), size.size());

    // qobject_cast yields null when the control is not a push button, so the assertion also checks
    // the control's kind.
    auto* ok = qobject_cast<QPushButton*>(built.Control(1));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->geometry(), Expected(dialog.font(), 205, 79, 50, 14));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->text(), "OK");
    // The builder names each control after its id and also stores the id in the controlId
    // property.
    EXPECT_EQ(ok->objectName(), "control_1");
    EXPECT_EQ(ok->property("controlId").toInt(), 1);

    auto* combo = qobject_cast<QComboBox*>(built.Control(1000));
    ASSERT_NE(combo, nullptr);
    // The closed box, not the template's dropped-down height.
    EXPECT_EQ(combo->geometry().topLeft(), Expected(dialog.font(), 16, 54, 285, 60).topLeft());
    // The template's 60 units include the dropped-down list; the built box must be shorter than
    // that.
    EXPECT_LT(combo->height(), Expected(dialog.font(), 0, 0, 0, 60).height());
    EXPECT_NE(qobject_cast<QComboBox*>(built.Control(1001)), nullptr);
    EXPECT_EQ(dialog.findChildren<QGroupBox*>().size(), 2);

    ok->click();
    built.Control(2)->setFocus();
    qobject_cast<QPushButton*>(built.Control(2))->click();
    // Each click reports its own control's id, in the order of the clicks.
    EXPECT_EQ(commands_, (std::vector<int>{1, 2}));
}

TEST_F(DialogBuilder, AccessCodeDialogHidesItsEntryAndReportsEscapeAsCancel) {
    res::CommandDialog dialog;
    // This handler ends the dialog itself on id 2, unlike record_, which only records.
    auto built = res::BuildDialog(*english_.Dialog(134), &dialog, english_, [&](int id) {
        commands_.push_back(id);
        if (id == 2) {
            dialog.reject(); // the handler's own decision ends the dialog
        }
    });
    auto* edit = qobject_cast<QLineEdit*>(built.Control(1018));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);

    dialog.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape reaches the dialog as command 2; the dialog is hidden and Rejected only because the
    // handler called reject.
    QApplication::sendEvent(&dialog, &escape);
    EXPECT_EQ(commands_, std::vector<int>{2});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(DialogBuilder, EscapeWithoutHandlerDecisionKeepsTheDialogOpen) {
    res::CommandDialog dialog;
    res::BuildDialog(*english_.Dialog(136), &dialog, english_, record_);
    dialog.show();
    // reject alone reports command 2 to record_, which does not close the dialog, so it stays
    // visible.
    dialog.reject();
    EXPECT_EQ(commands_, std::vector<int>{2});
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(DialogBuilder, ShowsIconsFromTheModule) {
    QWidget about;
    // Built without a callback; the about template yields three labels, the first showing a 32 by
    // 32 icon.
    auto built = res::BuildDialog(*english_.Dialog(103), &about, english_);
    auto labels = about.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels[0]->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(labels[1]->text(), "Tolvik Zelkor, Version 2.0.9");

    QWidget recorder;
    // Reassigning built means the later Control lookups refer to the recorder's controls.
    built = res::BuildDialog(*english_.Dialog(136), &recorder, english_, record_);
    auto* stop = qobject_cast<QToolButton*>(built.Control(1019));
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->icon().isNull());
    stop->click();
    EXPECT_EQ(commands_, std::vector<int>{1019});
    auto* progress = qobject_cast<QProgressBar*>(built.Control(1004));
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->maximum(), 100);
    EXPECT_FALSE(progress->isTextVisible());

    // The stop icon: a black 24x24 square centred in a clear 32x32 field.
    const QImage image = res::IconFromModule(english_, 140).pixmap(32, 32).toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(qAlpha(image.pixel(3, 3)), 0);
    EXPECT_EQ(image.pixel(4, 4), qRgba(0, 0, 0, 255));
    EXPECT_EQ(image.pixel(27, 27), qRgba(0, 0, 0, 255));
    EXPECT_EQ(qAlpha(image.pixel(28, 28)), 0);
    // An id that the module does not hold gives a null icon.
    EXPECT_TRUE(res::IconFromModule(english_, 9999).isNull());
}

TEST_F(DialogBuilder, ReadsStylesOfHandMadeTemplates) {
    res::DialogTemplate tmpl;
    tmpl.width = 100;
    tmpl.height = 50;
    tmpl.styles = {"WS_CHILD"};
    auto add = [&](int id, const char* kind, const char* text, std::vector<std::string> styles) {
        res::ControlTemplate c;
        c.id = id;
        c.kind = kind;
        c.text = text;
        c.width = 40;
        c.height = 10;
        c.styles = std::move(styles);
        tmpl.controls.push_back(c);
    };
    // Without SS_NOPREFIX, "&&" becomes "&" and a single "&" is dropped; with it, the text is kept
    // as written.
    add(10, "static", "Save && &quit", {});
    add(11, "static", "Save && &quit", {"SS_NOPREFIX"});
    // Markup in a template's text is shown as plain text, not interpreted.
    add(12, "static", "<b>bold</b>", {});
    add(13, "button", "Hidden", {"NOT WS_VISIBLE"});
    add(14, "button", "Off", {"WS_DISABLED"});
    add(15, "listbox", "", {"LBS_SORT"});
    add(16, "listbox", "", {});

    QWidget pane;
    auto built = res::BuildDialog(tmpl, &pane, english_);
    // The pane is shown so that isVisible reflects each control's own flag; children of an unshown
    // parent report not visible.
    pane.show();
    auto text = [&](int id) { return qobject_cast<QLabel*>(built.Control(id))->text(); };
    EXPECT_EQ(text(10), "Save & quit");
    EXPECT_EQ(text(11), "Save && &quit");
    EXPECT_EQ(qobject_cast<QLabel*>(built.Control(12))->textFormat(), Qt::PlainText);
    EXPECT_FALSE(built.Control(13)->isVisible());
    EXPECT_TRUE(built.Control(14)->isVisible());
    EXPECT_FALSE(built.Control(14)->isEnabled());
    EXPECT_TRUE(qobject_cast<QListWidget*>(built.Control(15))->isSortingEnabled());
    EXPECT_FALSE(qobject_cast<QListWidget*>(built.Control(16))->isSortingEnabled());

    // A pane is laid out by its parent: its template size is no fixed size.
    pane.resize(300, 400);
    EXPECT_EQ(pane.size(), QSize(300, 400));
}

TEST_F(DialogBuilder, BuildsEveryTemplateOfEveryLanguage) {
    auto dutch = res::LoadBundleFile(std::string(ZELKOR_LANGUAGE_ROOT) + "/1043/Language.dll");
    ASSERT_NE(dutch, nullptr);
    for (const res::ResourceModule& module : {res::ResourceModule(), res::ResourceModule(dutch)}) {
        for (int id : {101, 103, 129, 130, 134, 136}) {
            const auto* tmpl = module.Dialog(id);
            ASSERT_NE(tmpl, nullptr) << id;
            QWidget root;
            auto built = res::BuildDialog(*tmpl, &root, module);
            for (const auto& c : tmpl->controls) {
                // Controls with id -1 are skipped because no id is there to look up.
                if (c.id != -1) {
                    EXPECT_NE(built.Control(c.id), nullptr) << id << " control " << c.id;
                }
            }
        }
    }
}

} // namespace
