// The Updates group of the About page: the update button, its activity indicator, the result label, the
// badge on the About section and the release-notes view, driven by a TNetUpdater.
//
// The button reads "Check for Updates" until a check finds a newer build, then "Download && Install"
// (shown as "Download & Install"). While a check or download runs the button is disabled and the
// indicator shown; it stays so for at least `minimumBusyMs`, so that the indicator is seen, as a timer
// continuation (no nested event loop). Without an update service the button says so, stays disabled and no
// request is ever made.
//
// The automatic check runs `autoCheckDelayMs` after Start() when AutoCheckDue holds; its last day lives in
// LastCheckDay() (kept with the settings). Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "client/update/net_updater.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QTextBrowser;
class QWidget;

namespace kv {

inline constexpr const char* kCheckForUpdatesText = "Check for Updates";
inline constexpr const char* kDownloadAndInstallText = "Download && Install";
inline constexpr const char* kNoUpdateServiceText = "No Update Service";

struct AboutUpdateControls {
    QAbstractButton* button = nullptr;   // btUpdates
    QWidget* indicator = nullptr;        // aiUpdates (a QProgressBar runs as a busy bar)
    QLabel* result = nullptr;            // lbUpdatesResult
    QWidget* badge = nullptr;            // svgOne on the About section
    QTextBrowser* notes = nullptr;       // the release-notes view
    QCheckBox* periodicCheck = nullptr;  // chkCheckForUpdates
};

struct AboutUpdateHooks {
    std::function<bool()> aboutPageCurrent;  // the About page is the window's current page
    std::function<bool()> closing;           // shut-down has begun
    std::function<void()> closeWindow;       // after a package was kept: ends the client
    std::function<int()> today;              // today's day number; default: the local date
    std::function<bool()> dark;              // the dark appearance is in effect
    int minimumBusyMs = 1000;
    int autoCheckDelayMs = 30000;
};

class AboutUpdateController : public QObject {
    Q_OBJECT
  public:
    AboutUpdateController(TNetUpdater& updater, AboutUpdateControls controls, AboutUpdateHooks hooks,
                          QObject* parent = nullptr);

    // Queues the automatic check (window mode only; console mode never makes the controller).
    void Start();

    // The update button.
    void CheckUpdates();
    // The queued automatic check.
    void AutoCheckUpdates();

    // The release-notes view holds notes: the window shows it whenever the About page is chosen.
    bool HasNotes() const { return hasNotes_; }
    // Shows the notes view for the About page when it holds notes, hides it for any other page.
    void PageChanged(bool aboutPage);

    int LastCheckDay() const { return lastCheckDay_; }
    void SetLastCheckDay(int day) { lastCheckDay_ = day; }

  private:
    void setBusy(bool busy);
    void checkDone(const TParsedResult& result);
    void downloadDone(bool ok);
    void showNotes(const QString& text);
    void openLink(const QUrl& url);

    TNetUpdater& updater_;
    AboutUpdateControls c_;
    AboutUpdateHooks hooks_;
    bool checkedThisRun_ = false;
    bool hasNotes_ = false;
    int lastCheckDay_ = 0;
};

}  // namespace kv
