// Open and save dialogs in the caller's style: set the properties, call Execute, read the answer. The
// dialog is Qt's own (the same on every desktop), modal for the window that asks (for the whole program
// when no window does), and keeps every other window inert while it runs. One dialog of each kind runs at
// a time. Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace kv {

// Checks the name the user confirms: true accepts it; false refuses it with an optional title and
// message, and the dialog stays open.
using TValidationProc = std::function<bool(const QString& path, QString& title, QString& message)>;

class SaveDialog {
  public:
    QString Filter;      // "HTML files (*.htm)|*.htm"
    QString InitialDir;  // the folder the dialog opens in; the home folder when it is none or not there
    QString DefaultExt;  // added to a chosen name without extension, with or without a leading dot
    qint64 Tag = 0;
    bool HideExtension = false;  // kept for callers; this dialog always shows the whole name
    TValidationProc ValidationCallback;

    // The name proposed before Execute, the full path chosen after it.
    void SetFileName(const QString& name);
    const QString& FileName() const { return fileName_; }
    QStringList Files() const;

    // True when the user confirmed a name (then in FileName). `parent`: the asking window, else the active
    // one, else none. Returns false at once while another save dialog runs.
    bool Execute(QWidget* parent = nullptr);

  private:
    QString fileName_;
    QString lastFileName_;
};

class OpenDialog {
  public:
    QString Filter;
    QString InitialDir;
    bool WillAcceptFiles = true;
    bool WillAcceptFolders = false;
    bool MultiSelect = false;
    qint64 Tag = 0;

    const QStringList& Files() const { return files_; }
    // True when the user chose at least one item (then in Files). As SaveDialog::Execute.
    bool Execute(QWidget* parent = nullptr);

  private:
    QStringList files_;
};

// The message of a refused name when the callback gives none.
QString DefaultRefusalTitle();
QString DefaultRefusalMessage(const QString& path);

}  // namespace kv
