// The chart's buttons and the reports folder: the chart image to the clipboard or into the folder as
// "dd-mmm-yyyy hh-nn-ss.png", and the folder chosen with the folder dialog. A save that fails is status
// event 14 with its path, never silence. Main thread only.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <functional>

#include "client/engine/status_events.h"

class QAbstractButton;
class QLineEdit;

namespace kv {

class ResultsChart;

// "14-Dec-2026 02-00-05.png" for that moment (month names of the locale).
QString ChartImageFileName(const QDateTime& now, const QLocale& locale = QLocale::system());

class ChartActions : public QObject {
    Q_OBJECT
  public:
    using StatusFunction = std::function<void(StatusCode code, const QString& text)>;
    using ClockFunction = std::function<QDateTime()>;
    // Runs the folder dialog in `initial`; gives the chosen folder or an empty text.
    using FolderDialogFunction = std::function<QString(const QString& initial)>;

    // saveButton and folderBox may be null (no hint, no folder text to keep).
    ChartActions(ResultsChart& chart, QAbstractButton* saveButton, QLineEdit* folderBox,
                 StatusFunction status);

    void SetClock(ClockFunction clock) { clock_ = std::move(clock); }
    void SetFolderDialog(FolderDialogFunction dialog) { folderDialog_ = std::move(dialog); }

    // The reports folder (no trailing separator needed); shown in the folder box and the save hint.
    void SetFolder(const QString& folder);
    const QString& Folder() const { return folder_; }

    void CopyChartClick();
    // The path written, or an empty text when the image could not be saved (status event 14 told so).
    QString SaveChartClick();
    void SelectFolderClick();
    void UpdateChartFolderDisplay();

  signals:
    void folderChanged(const QString& folder);

  private:
    ResultsChart& chart_;
    QAbstractButton* saveButton_;
    QLineEdit* folderBox_;
    StatusFunction status_;
    ClockFunction clock_;
    FolderDialogFunction folderDialog_;
    QString folder_;
};

}  // namespace kv
