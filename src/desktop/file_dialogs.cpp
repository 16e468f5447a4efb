/*
 * Runs Qt's own, non-native file dialogs for saving and opening, configured the same way for both:
 * modality from the parent, a start folder that exists, and the name filters. A save dialog can
 * refuse a name through the validation callback; the refusal appears as a message and the dialog
 * stays open. Each kind of dialog runs at most once at a time, guarded by a flag held for the
 * length of Execute, and the chosen names stay on the dialog object after it returns.
 */
#include "desktop/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "desktop/file_filter.h"
#include "desktop/modal_filter.h"

namespace kv {
namespace {

// Each flag is true while a dialog of that kind is in exec(); a second Execute during that event
// loop returns false at once.
bool gSaveRunning = false;
bool gOpenRunning = false;

// Sets the flag on construction and clears it on destruction, so every return from Execute clears
// it.
class RunningFlag {
  public:
    explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = false; }

  private:
    bool& flag_;
};

// Refuses a name the callback does not accept, with a message over the dialog, and stays open.
class CheckedFileDialog : public QFileDialog {
  public:
    CheckedFileDialog(QWidget* parent, TValidationProc check, QString defaultExt)
        : QFileDialog(parent), check_(std::move(check)), defaultExt_(std::move(defaultExt)) {}

    void accept() override {
        const QStringList files = selectedFiles();
        // Only save dialogs with a callback and a selection are checked; other dialogs accept as
        // QFileDialog does.
        if (check_ && acceptMode() == AcceptSave && !files.isEmpty()) {
            // The callback sees the name as it will be saved, with the default extension applied.
            const QString path = ApplyDefaultExt(files.first(), defaultExt_);
            QString title, message;
            if (!check_(path, title, message)) {
                ShowRefusal(title.isEmpty() ? DefaultRefusalTitle() : title,
                            message.isEmpty() ? DefaultRefusalMessage(path) : message);
                // Returning without the base accept keeps the dialog open for another name.
                return;
            }
        }
        QFileDialog::accept();
    }

  private:
    void ShowRefusal(const QString& title, const QString& message) {
        auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, this);
        box->setTextFormat(Qt::PlainText);  // the message holds the user's path
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once. The box is parented to the dialog, blocks only that dialog and
        // deletes itself when closed.
        box->open();
    }

    TValidationProc check_;
    QString defaultExt_;
};

void Configure(QFileDialog& dialog, const QString& filter, const QString& initialDir) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Without a parent the dialog blocks the whole application.
    dialog.setWindowModality(dialog.parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // A folder that is not there (no ~/Desktop, a removed report folder) opens the home folder, never the
    // program's working directory.
    dialog.setDirectory(!initialDir.isEmpty() && QFileInfo(initialDir).isDir() ? initialDir
                                                                               : QDir::homePath());
    if (!filter.isEmpty()) dialog.setNameFilters(NameFilters(filter));
}

// The result is still null when no window is active; Configure then makes the dialog application
// modal.
QWidget* ParentFor(QWidget* parent) {
    return parent != nullptr ? parent : QApplication::activeWindow();
}

}  // namespace

QString DefaultRefusalTitle() {
    return QStringLiteral("Invalid File Name or Extension");
}

QString DefaultRefusalMessage(const QString& path) {
    return QStringLiteral("The selected file name or extension is not supported: ") + path;
}

void SaveDialog::SetFileName(const QString& name) {
    fileName_ = name;
    // Clearing the last result lets a proposed name that equals it survive the next Execute.
    lastFileName_.clear();
}

QStringList SaveDialog::Files() const {
    return fileName_.isEmpty() ? QStringList() : QStringList{fileName_};
}

bool SaveDialog::Execute(QWidget* parent) {
    if (gSaveRunning) return false;
    const RunningFlag running(gSaveRunning);
    // After a success the next dialog starts with an empty name unless the caller proposed a new one.
    if (!lastFileName_.isEmpty() && lastFileName_ == fileName_) fileName_.clear();
    CheckedFileDialog dialog(ParentFor(parent), ValidationCallback, DefaultExt);
    Configure(dialog, Filter, InitialDir);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QString suffix = DefaultExt;
    // A leading dot is dropped, so ".txt" becomes "txt" for setDefaultSuffix.
    if (suffix.startsWith(QLatin1Char('.'))) suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    if (!fileName_.isEmpty()) dialog.selectFile(fileName_);
    const ModalGuard inert(&dialog);
    // An accept with no selected file counts as a cancel.
    const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    const QString chosen = confirmed ? dialog.selectedFiles().first() : QString();
    if (chosen.isEmpty()) {
        // A cancel clears the name, so Files() then returns an empty list.
        fileName_.clear();
        return false;
    }
    fileName_ = ApplyDefaultExt(chosen, DefaultExt);
    lastFileName_ = fileName_;
    return true;
}

bool OpenDialog::Execute(QWidget* parent) {
    if (gOpenRunning) return false;
    const RunningFlag running(gOpenRunning);
    // Asking for neither files nor folders means files.
    if (!WillAcceptFiles && !WillAcceptFolders) WillAcceptFiles = true;
    QFileDialog dialog(ParentFor(parent));
    Configure(dialog, Filter, InitialDir);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The dialog takes folders only when folders alone are asked for; with both asked for, it
    // picks files.
    if (WillAcceptFolders && !WillAcceptFiles) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    const ModalGuard inert(&dialog);
    const bool chosen = dialog.exec() == QDialog::Accepted;
    // A cancel empties files_, so Execute returns false then and whenever nothing was chosen.
    files_ = chosen ? dialog.selectedFiles() : QStringList();
    return !files_.isEmpty();
}

}  // namespace kv
