/*
 * Handles the chart's copy, save and choose-folder buttons around one reports folder, folder_. The
 * clock and the folder dialog start as the real ones and can be swapped through SetClock and
 * SetFolderDialog. SaveChartClick names the file from the clock and writes the rendered PNG whole
 * into folder_. SetFolder and SelectFolderClick both end in UpdateChartFolderDisplay, which
 * mirrors folder_ into the save button's hint and the folder box.
 */
#include "client/ui/chart_actions.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>

#include "client/engine/status_events.h"
#include "client/ui/chart_view.h"
#include "common/atomic_file.h"
#include "desktop/file_dialogs.h"
#include "desktop/plain_text.h"

namespace kv {

QString ChartImageFileName(const QDateTime& now, const QLocale& locale) {
    // The time uses hyphens instead of colons, and any slash in the locale's text becomes a blank,
    // so the result stays a single file name with no directory part.
    return locale.toString(now, "dd-MMM-yyyy HH-mm-ss").replace('/', ' ') + ".png";
}

ChartActions::ChartActions(ResultsChart& chart, QAbstractButton* saveButton, QLineEdit* folderBox,
                           StatusFunction status)
    : QObject(&chart),
      chart_(chart),
      saveButton_(saveButton),
      folderBox_(folderBox),
      status_(std::move(status)),
      clock_([] { return QDateTime::currentDateTime(); }),
      folderDialog_([this](const QString& initial) {
          OpenDialog dialog;
          dialog.WillAcceptFiles = false;
          dialog.WillAcceptFolders = true;
          dialog.InitialDir = initial;
          // Cancelling the dialog, or getting no file back from it, gives an empty text.
          return dialog.Execute(chart_.window()) && !dialog.Files().isEmpty() ? dialog.Files().first()
                                                                              : QString();
      }) {}

void ChartActions::SetFolder(const QString& folder) {
    folder_ = folder;
    UpdateChartFolderDisplay();
}

void ChartActions::CopyChartClick() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setImage(chart_.RenderImage());
}

QString ChartActions::SaveChartClick() {
    const QString path = QDir(folder_).filePath(ChartImageFileName(clock_()));
    // The folder may have gone since it was chosen; the task reports make it again too.
    QString error;
    // The PNG is built in memory first, so the file is written only once the whole image exists.
    QByteArray png;
    QBuffer buffer(&png);
    if (!QDir().mkpath(folder_))
        error = "cannot create the folder " + folder_;
    else if (!buffer.open(QIODevice::WriteOnly) || !chart_.RenderImage().save(&buffer, "PNG"))
        error = "the image could not be made";
    else  // whole or not at all: a full disk leaves no empty picture behind
        error = QString::fromStdString(
            WriteFileAtomically(path.toStdString(), std::string_view(png.constData(), png.size()), 0644));
    if (error.isEmpty()) return path;
    if (status_)
        status_(StatusCode::PlainText, QString("Failed to save the chart image to %1: %2").arg(path, error));
    return {};
}

void ChartActions::SelectFolderClick() {
    const QString chosen = folderDialog_ ? folderDialog_(folder_) : QString();
    // Only a new, non-empty choice changes the folder and emits the signal. The display is
    // rewritten from folder_ either way.
    if (!chosen.isEmpty() && chosen != folder_) {
        folder_ = chosen;
        emit folderChanged(folder_);
    }
    UpdateChartFolderDisplay();
}

void ChartActions::UpdateChartFolderDisplay() {
    if (saveButton_ != nullptr) saveButton_->setToolTip(PlainToolTip("Save chart image to " + folder_));
    if (folderBox_ != nullptr) folderBox_->setText(folder_);
}

}  // namespace kv
