// The visible instance's window "Korvelant Server": the port and client-limit settings with Apply, the
// sleep-prevention box, the list of connected clients and the read-only log.
//
// The window only shows and collects values; what Apply, the sleep box and closing do is decided by its
// owner through the signals. It is built from the shared window layer's controls, patched when it is
// created and again on every accent or appearance change of the program's appearance observer. Main
// thread only.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <string>

#include "server/gui/server_settings.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace kv {

class LogView;
class LogoWidget;
class PopupMenu;
class SpinBox;
class TreeView;

class ServerWindow : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int kClientNumberRole = Qt::UserRole + 1;
    // The log keeps the newest lines only: a server under a crowd writes hundreds of megabytes an hour.
    static constexpr int kLogLineLimit = 50'000;

    // debugMode: debug lines are shown.
    explicit ServerWindow(bool debugMode, QWidget* parent = nullptr);

    // Log: "[" + local time + "] " + text, appended; debug lines carry their own time stamp. Beyond
    // kLogLineLimit lines the oldest go.
    void AddLogLine(const QString& text);
    void AddDebugLine(const QString& text);

    // Client list. dateTime: local time as days since 1899-12-30. RemoveClientRow removes the first row
    // with that number only; an unknown number changes nothing.
    void AddClientRow(const QString& address, std::int64_t number, double dateTime);
    void RemoveClientRow(std::int64_t number);
    void ClearClientList();

    // The settings shown; values outside the boxes' ranges are limited to them.
    void SetSettings(const TServerProgSettings& settings);
    TServerProgSettings Settings() const;

    // "Network Test Server", a line break, "Version 1.2 Build 3" for the version text "1.2.3".
    void SetVersion(const std::string& version);
    void SetApplyEnabled(bool enabled);
    // Fonts and colours; light appearance also gets the fixed list colours.
    void ApplyWindowLook();

    // The window's place on the screen, kept in an INI file; a missing or unreadable file changes nothing.
    void RestoreFrame(const QString& iniPath);
    // "" when saved, else why the file was kept as it was.
    QString SaveFrame(const QString& iniPath) const;
    // The help document: korvelant.pdf beside the program, opened with the desktop's opener when it is there.
    static std::string HelpPath();

    QTreeWidget* ClientList() const;
    QPlainTextEdit* Log() const;
    QPushButton* ApplyButton() const { return apply_; }
    QCheckBox* NoSleepBox() const { return noSleep_; }

  signals:
    void applyClicked();
    void noSleepToggled(bool checked);
    void closing();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildSettingsPanel();
    void BuildLists();
    void FollowStyleChanges();
    void OpenHelp();

    bool debugMode_;
    LogoWidget* logo_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* copyright_ = nullptr;
    SpinBox* port_ = nullptr;
    SpinBox* maxClients_ = nullptr;
    QPushButton* apply_ = nullptr;
    QCheckBox* noSleep_ = nullptr;
    TreeView* clients_ = nullptr;
    LogView* log_ = nullptr;
    PopupMenu* memEmpty_ = nullptr;  // the log's context menu: no items
};

// Local date-time (days since 1899-12-30, fraction = time of day) as the client list shows it.
QString DateTimeText(double dateTime);
// The current local time as log lines are stamped.
QString LogTimeStamp();
// "Network Test Server\nVersion %1 Build %2" filled from a dotted version text.
QString VersionLabelText(const std::string& version);

}  // namespace kv
