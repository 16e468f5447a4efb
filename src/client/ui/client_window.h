// The client's window "Korvelant Client": the side bar with five sections, the section title with the
// menu icon, and the five pages in a stack (Dashboard, Reports, Schedule, Settings, About), each control
// named as the program knows it. Designed at 1082 x 661, never smaller than 780 x 580.
//
// The window lays out, switches sections, follows the appearance, routes its keys and says what the user
// asked for; what a click does beyond the window itself is decided by the controllers that bind to the
// page records and to the signals below (session, chart, reports, schedule, updates). Main thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "client/ui/page_controls.h"
#include "client/ui/window_section.h"

class QLabel;
class QMessageBox;
class QStackedWidget;
class QToolButton;

namespace kv {

class SideBar;
class TimeChangeWatch;
class WindowKeyFilter;

class ClientWindow : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int kDesignWidth = 1082;
    static constexpr int kDesignHeight = 661;
    static constexpr int kMinWidth = 780;
    static constexpr int kMinHeight = 580;
    static constexpr int kTaskIconsMinListHeight = 86;  // the icons show above 85 high

    explicit ClientWindow(QWidget* parent = nullptr);
    ~ClientWindow() override;

    DashboardControls& dashboard() { return dashboard_; }
    ReportsControls& reports() { return reports_; }
    ScheduleControls& schedule() { return schedule_; }
    SettingsControls& settings() { return settings_; }
    AboutControls& about() { return about_; }
    SideBar* sideBar() const { return sideBar_; }
    QStackedWidget* pages() const { return pages_; }
    QLabel* sectionName() const { return sectionName_; }

    // The section shown.
    WindowSection section() const;
    // As a click on the side bar.
    void SelectSection(WindowSection section);
    // Shown: the side bar is 168 wide; hidden: 0.
    void ToggleSideBarVisibility(bool show);
    bool sideBarShown() const;

    // Task icons, results text and release notes follow the window's size; run on every resize and when
    // the Reports section is selected.
    void FormResize();
    // Colours and fonts of the appearance now; run at start and after every accent or appearance change.
    void ApplyDynamicStyle();

    // "lbUTCTime2": today at the chosen start time, in UTC ("hh:mm"); runs on every change of the start
    // time and of the clock or time zone.
    void tpStartTimeChange();
    TimeChangeWatch* timeWatch() const { return timeWatch_; }

    // "Network Test Client\nVersion 1.2 Build 345" for "1.2.345".
    void SetVersion(const std::string& version);

    // The public-server dialog over the window; a confirmed host comes back as publicServerChosen.
    void OpenPublicServerDialog();
    // The help document korvelant.pdf beside the program, when it is there.
    void ShowHelp();
    // The maker's blog for tag 1, else the web site.
    void URLClick(int tag);

    // The window's place on the screen, kept in an INI file; a missing or unreadable file changes nothing.
    void RestoreFrame(const QString& iniPath);
    // "" when saved, else why the file was kept as it was.
    QString SaveFrame(const QString& iniPath) const;

    // A message box over the window that says the settings were not saved and why; returns when the user
    // confirms it (or CloseMessage closes it). The window stays up meanwhile.
    void TellNotSaved(const QString& reason);
    // Closes the message box that waits, as its button would; false when none waits.
    bool CloseMessage();

    static std::string HelpPath();
    static const char* WebSiteAddress();
    static const char* BlogAddress();

  signals:
    void sectionSelected(WindowSection section);
    // The user picked a public server in the dialog.
    void publicServerChosen(const QString& host);
    // Return in the host box.
    void hostReturnPressed();
    // Delete in the task list while deleting is possible.
    void deleteTaskRequested();
    // After every resize (the results text redraws).
    void resized();
    // After ApplyDynamicStyle: the chart takes its colours of the appearance.
    void dynamicStyleApplied();
    // The window is closing: the shut-down steps run while the controls still hold their values.
    void closing();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* BuildTopBar();
    void BuildPages();
    void OnSelect(int index, const QString& caption);
    void FollowStyleChanges();
    void WireWindowHandlers();

    DashboardControls dashboard_;
    ReportsControls reports_;
    ScheduleControls schedule_;
    SettingsControls settings_;
    AboutControls about_;
    SideBar* sideBar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* sectionName_ = nullptr;
    QToolButton* menuIcon_ = nullptr;
    QWidget* titleIndent_ = nullptr;
    QWidget* topBar_ = nullptr;
    WindowKeyFilter* keys_ = nullptr;
    TimeChangeWatch* timeWatch_ = nullptr;
    bool closed_ = false;
    QPointer<QMessageBox> message_;
};

// "Network Test Client\nVersion %1 Build %2" from a dotted version text.
QString ClientVersionText(const std::string& version);

}  // namespace kv
