/*
 * Drives SaveDialog and OpenDialog through the real Qt file dialog. Execute blocks in the dialog's
 * own event loop, so each test first arms WhenDialogShows and then calls Execute. The armed steps
 * find the visible QFileDialog, act on it as a user would (select a name, accept, type, click
 * behind it) and record what they see in the test's locals. The test checks those locals once
 * Execute returns. Every test also resets any beep hook it set, so later tests start from the
 * default.
 */
#include "desktop/file_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "desktop/modal_filter.h"
#include "support/qt_widget_app.h"
#include "support/user_input.h"

namespace kv {
namespace {

// The first visible QFileDialog among the top-level windows, or null while none is up; hidden
// dialogs left from earlier runs are skipped.
QFileDialog* OpenFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) return d;
    return nullptr;
}

// Runs `steps` once the dialog is up, inside its own event loop.
void WhenDialogShows(std::function<void(QFileDialog&)> steps) {
    // The zero timer fires only once an event loop runs, which is Execute's loop, since the caller
    // calls Execute right after arming. The lambda outlives this call, so it copies `steps` by
    // value.
    QTimer::singleShot(0, [steps] {
        QFileDialog* dialog = nullptr;
        // When no dialog shows, the steps never run and the locals keep their starting values,
        // such as "dialog never showed", so the test's checks fail with that text.
        if (test::RunEventsUntil([&] { return (dialog = OpenFileDialog()) != nullptr; })) {
            steps(*dialog);
        }
        // The dialog is looked up again because the steps may already have closed it; a dialog
        // left open is rejected so Execute returns.
        if ((dialog = OpenFileDialog()) != nullptr) dialog->reject();  // never leaves a test hanging
    });
}

// Sends only a press, five pixels in from the target's corner. QApplication::sendEvent goes
// through the application's event filters, so the modal filter sees this press; the test that
// calls it expects exactly one beep.
void Click(QWidget* target) {
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// One refused name, then an accepted one, in a single run: the refusal box shows, the dialog
// stays, the parent stays inert and a second save dialog is turned away.
TEST(FileDialogs, RefusedNameKeepsTheDialogOpenAndTheParentInert) {
    QTemporaryDir dir;
    QWidget parent;
    parent.show();
    int beeps = 0;
    ModalEventFilter::SetBeep([&] { ++beeps; });

    SaveDialog save;
    save.InitialDir = dir.path();
    save.Filter = "HTML files (*.htm)|*.htm";
    save.DefaultExt = ".htm";
    QStringList checked;
    // Refuses only the bold-tag name; both names reach the callback, hence two entries in
    // `checked`.
    save.ValidationCallback = [&](const QString& path, QString&, QString&) {
        checked << path;
        // The callback sees the full path with DefaultExt already added: "<b>bad</b>" arrives as
        // dir + "/<b>bad</b>.htm".
        return !path.endsWith("/<b>bad</b>.htm");
    };
    bool stayedOpen = false, secondRefused = false;
    QString refusal;
    WhenDialogShows([&](QFileDialog& dialog) {
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
        EXPECT_TRUE(ModalEventFilter::Installed());
        Click(&parent);
        SaveDialog other;
        // The first save dialog is still running, so this Execute must return false at once.
        secondRefused = !other.Execute(&parent);
        dialog.selectFile("<b>bad</b>");
        // QFileDialog declares accept protected; through a QDialog reference it is public, and
        // virtual dispatch still reaches the file dialog's own accept.
        static_cast<QDialog&>(dialog).accept();
        QMessageBox* box = nullptr;
        // The refusal box is a child of the dialog; the callback left title and message empty, so
        // it shows the default refusal text.
        test::RunEventsUntil([&] { return (box = dialog.findChild<QMessageBox*>()) != nullptr; });
        stayedOpen = dialog.isVisible();
        if (box != nullptr) {
            refusal = box->windowTitle() + "|" + box->text();
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            box->accept();
        }
        // "good" has no extension, so DefaultExt turns it into dir + "/good.htm".
        dialog.selectFile("good");
        static_cast<QDialog&>(dialog).accept();
    });
    ASSERT_TRUE(save.Execute(&parent));
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(secondRefused);
    EXPECT_EQ(beeps, 1);
    // The filter is gone once Execute has returned.
    EXPECT_FALSE(ModalEventFilter::Installed());
    EXPECT_EQ(refusal,
              "Invalid File Name or Extension|The selected file name or extension is not supported: " +
                  dir.path() + "/<b>bad</b>.htm");
    EXPECT_EQ(save.FileName(), dir.path() + "/good.htm");
    EXPECT_EQ(checked.size(), 2);
    ModalEventFilter::SetBeep(nullptr);

    // The next dialog starts with an empty name, as no new one was proposed; cancel clears the name.
    QString proposed = "unset";
    // The same SaveDialog runs again with no new SetFileName call.
    WhenDialogShows([&](QFileDialog& dialog) {
        if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit")) proposed = name->text();
        dialog.reject();
    });
    EXPECT_FALSE(save.Execute(&parent));
    EXPECT_EQ(proposed, "");
    EXPECT_EQ(save.FileName(), "");
}

// A click on the window behind the dialog (which the window manager activates) leaves the keyboard with
// the dialog: typing reaches its name field and Escape closes it.
TEST(FileDialogs, TheKeyboardStaysWithTheDialogAfterAClickBehindIt) {
    QTemporaryDir dir;
    QWidget parent;
    // The field belongs to the parent; its text stays empty only if no typed key reached the
    // window behind the dialog.
    auto* field = new QLineEdit(&parent);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    ModalEventFilter::SetBeep([] {});
    SaveDialog save;
    save.InitialDir = dir.path();
    QString typed;
    bool closedByEscape = false;
    WhenDialogShows([&](QFileDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        // The click behind is meaningful only once the dialog holds activation.
        ASSERT_TRUE(test::RunEventsUntil([&] { return QApplication::activeWindow() == &dialog; }));
        QTest::mouseClick(field, Qt::LeftButton);
        // Activates the parent as the window manager would after a click on it.
        parent.activateWindow();
        // Up to three seconds for activation to come back to the dialog.
        ASSERT_TRUE(test::RunEventsUntil([&] { return QApplication::activeWindow() == &dialog; },
                                         std::chrono::seconds(3)));
        name->clear();
        // Keys go to whichever window has focus, so "report" reaches the name field only if focus
        // really returned to the dialog.
        test::TypeInto(QGuiApplication::focusWindow(), "report");
        typed = name->text();
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
        closedByEscape = test::RunEventsUntil([&] { return !dialog.isVisible(); }, std::chrono::seconds(3));
    });
    EXPECT_FALSE(save.Execute(&parent));
    EXPECT_EQ(typed, "report");
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(closedByEscape);
    ModalEventFilter::SetBeep(nullptr);
}

TEST(FileDialogs, ParentlessOpenDialogForFolders) {
    QTemporaryDir dir;
    OpenDialog open;
    open.InitialDir = dir.path();
    open.WillAcceptFiles = false;
    open.WillAcceptFolders = true;
    // Starting values that Execute should never leave, so a dialog that never showed fails the
    // checks.
    Qt::WindowModality modality = Qt::NonModal;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    WhenDialogShows([&](QFileDialog& dialog) {
        modality = dialog.windowModality();
        mode = dialog.fileMode();
        dialog.selectFile(dir.path());
        static_cast<QDialog&>(dialog).accept();
    });
    // No parent and no active window, so the dialog must be modal for the whole program.
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_EQ(mode, QFileDialog::Directory);
    EXPECT_EQ(open.Files(), QStringList{dir.path()});

    OpenDialog neither;
    neither.WillAcceptFiles = false;
    WhenDialogShows([&](QFileDialog& dialog) {
        mode = dialog.fileMode();
        dialog.reject();
    });
    EXPECT_FALSE(neither.Execute());
    EXPECT_TRUE(neither.WillAcceptFiles);
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
    EXPECT_TRUE(neither.Files().isEmpty());
}

// Types into the dialog as a user does: to the window, which hands the keys to its focused control (or to the
// completer's list while that is up, which hands them on to the edit).
QString TypeIntoNameField(QFileDialog& dialog, const QString& text) {
    // Returns the field's text, or a short reason when a step fails, so the caller's EXPECT_EQ
    // shows what went wrong.
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    if (name == nullptr) return "no name field";
    dialog.activateWindow();
    if (!QTest::qWaitForWindowActive(&dialog)) return "dialog not active";
    name->setFocus();
    if (!test::RunEventsUntil([&] { return QApplication::focusWidget() == name; })) return "no focus";
    name->clear();
    // Types to the dialog's window, not to the edit, so the keys take the path a user's keys take.
    test::TypeInto(dialog.windowHandle(), text);
    return name->text();
}

// Typing must reach the name field even while the completer's list is up; each case arms its steps
// before its own Execute.
TEST(FileDialogs, TypedNamesReachTheNameFieldWhileTheCompleterShows) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("reports"));
    // An empty file is created and closed when the temporary QFile goes, giving the typed "r" a
    // match.
    QFile(dir.path() + "/report_old.htm").open(QIODevice::WriteOnly);  // "r" has something to complete
    QWidget parent;
    parent.show();
    struct Case {
        const char* what;
        bool folders;
        QString typed;
    } cases[] = {
        {"save as", false, "report_new"},
        {"folder chooser", true, dir.path() + "/reports"},
    };
    for (const Case& c : cases) {
        QString seen = "dialog never showed";
        WhenDialogShows([&](QFileDialog& dialog) {
            seen = TypeIntoNameField(dialog, c.typed);
            dialog.reject();
        });
        if (c.folders) {
            OpenDialog open;
            open.InitialDir = dir.path();
            open.WillAcceptFiles = false;
            open.WillAcceptFolders = true;
            open.Execute(&parent);
        } else {
            SaveDialog save;
            save.InitialDir = dir.path();
            save.Filter = "HTML files (*.htm)|*.htm";
            save.DefaultExt = "htm";
            save.Execute(&parent);
        }
        EXPECT_EQ(seen, c.typed) << c.what;
        // Checks that no modal filter is left behind after each case.
        EXPECT_FALSE(ModalEventFilter::Installed()) << c.what;
    }
}

// The accept button's text with '&' mnemonic markers removed, or a reason when it cannot be found.
QString AcceptButtonText(QFileDialog& dialog) {
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    if (buttons == nullptr) return "no buttons";
    for (QAbstractButton* b : buttons->buttons())
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) return b->text().remove('&');
    return "no accept button";
}

TEST(FileDialogs, AMissingFolderOpensTheHomeFolder) {
    QTemporaryDir dir;
    QWidget parent;
    parent.show();
    // An existing folder as it is; one that is not there gives the home folder, and either way the
    // dialog's button reads Save (a dialog showing a folder it was not asked for offers to open it).
    for (const QString& initial : {dir.path(), dir.path() + "/Desktop", QString()}) {
        QString opened, label = "dialog never showed";
        WhenDialogShows([&](QFileDialog& dialog) {
            opened = dialog.directory().absolutePath();
            label = AcceptButtonText(dialog);
            dialog.reject();
        });
        SaveDialog save;
        save.InitialDir = initial;
        save.Execute(&parent);
        EXPECT_EQ(opened, initial == dir.path() ? dir.path() : QDir::homePath()) << initial.toStdString();
        EXPECT_EQ(label, "Save") << initial.toStdString();
    }
}

}  // namespace
}  // namespace kv
