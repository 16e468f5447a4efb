// The visible instance's window "Korvelant Server": the port and client-limit settings with Apply, the
// sleep-prevention box, the list of connected clients and the read-only log.
//
// The window only shows and collects values; what Apply, the sleep box and closing do is decided by its
// owner through the signals. Every widget carries an object name so a shared look can be applied to it.
// Main thread only.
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
class QSpinBox;
class QTreeWidget;

namespace kv {

class ServerWindow : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int kClientNumberRole = Qt::UserRole + 1;

    // debugMode: debug lines are shown.
    explicit ServerWindow(bool debugMode, QWidget* parent = nullptr);

    // Log: "[" + local time + "] " + text, appended; debug lines carry their own time stamp.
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

    QTreeWidget* ClientList() const { return clients_; }
    QPlainTextEdit* Log() const { return log_; }
    QPushButton* ApplyButton() const { return apply_; }
    QCheckBox* NoSleepBox() const { return noSleep_; }

  signals:
    void applyClicked();
    void noSleepToggled(bool checked);
    void closing();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // A change of the desktop's theme or palette reapplies the look.
    void changeEvent(QEvent* event) override;

  private:
    void BuildSettingsPanel();
    void BuildLists();
    void OpenHelp();

    bool debugMode_;
    QLabel* logo_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* copyright_ = nullptr;
    QSpinBox* port_ = nullptr;
    QSpinBox* maxClients_ = nullptr;
    QPushButton* apply_ = nullptr;
    QCheckBox* noSleep_ = nullptr;
    QTreeWidget* clients_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

// Local date-time (days since 1899-12-30, fraction = time of day) as the client list shows it.
QString DateTimeText(double dateTime);
// The current local time as log lines are stamped.
QString LogTimeStamp();
// "Network Test Server\nVersion %1 Build %2" filled from a dotted version text.
QString VersionLabelText(const std::string& version);

}  // namespace kv
