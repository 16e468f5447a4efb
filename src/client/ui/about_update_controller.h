// The Updates group of the About page over a TNetUpdater: the update button, its activity indicator,
// the result label, the badge on the About section and the release-notes view.
//
// The button reads "Check for Updates" until a check finds a newer build, then "Download && Install"
// (shown as "Download & Install"). While a check or download runs the button is disabled and the
// indicator shown; it stays so for at least `minimumBusyMs`, so that the indicator is seen, as a timer
// continuation (no nested event loop). Without an update service the button says so, stays disabled and
// no request is ever made. A kept package closes the window (the client ends); it is never run.
//
// The automatic check runs `autoCheckDelayMs` after Start() when AutoCheckDue holds; the day of the last
// one is the "Tag" property of "Check for updates periodically" (saved with the settings, and at once
// through `saveCheckDay` before the feed is fetched and read, so that a feed the client cannot survive is
// not fetched again at every start). A failed check's reason goes to `log`. Console mode makes no
// controller. Main thread only.
#pragma once

#include <QObject>
#include <functional>

#include "client/ui/page_controls.h"
#include "client/update/net_updater.h"

class QCheckBox;

namespace kv {

class ClientWindow;

inline constexpr const char* kCheckForUpdatesText = "Check for Updates";
inline constexpr const char* kDownloadAndInstallText = "Download && Install";
inline constexpr const char* kNoUpdateServiceText = "No Update Service";

struct AboutUpdateHooks {
    std::function<bool()> aboutPageCurrent;     // the About page is the window's current page
    std::function<bool()> closing;              // shut-down has begun; default: the process's stop flag
    std::function<void()> closeWindow;          // after a package was kept: ends the client
    std::function<int()> today;                 // today's day number; default: the local date
    std::function<bool()> dark;                 // the dark appearance; default: the current appearance
    std::function<void(const QString&)> log;    // a line for the window's log; default: none
    std::function<void(int day)> saveCheckDay;  // keeps the automatic check's day; default: none
    int minimumBusyMs = 1000;
    int autoCheckDelayMs = 30000;
};

class AboutUpdateController : public QObject {
    Q_OBJECT
  public:
    // `about.btUpdates` ... `about.badge` and `periodicCheck` must outlive the controller.
    AboutUpdateController(const AboutControls& about, QCheckBox* periodicCheck, TNetUpdater& updater,
                          AboutUpdateHooks hooks, QObject* parent = nullptr);

    // Queues the automatic check.
    void Start();
    // The update button.
    void CheckUpdates();
    // The queued automatic check.
    void AutoCheckUpdates();

  private:
    void setBusy(bool busy);
    void checkDone(const TParsedResult& result);
    void downloadDone(bool ok);
    void showNotes(const QString& text);

    AboutControls c_;
    QCheckBox* periodicCheck_;
    TNetUpdater& updater_;
    AboutUpdateHooks hooks_;
    bool checkedThisRun_ = false;
};

// A controller (child of the window) over the window's About page and settings, with the window's
// section, close() and the build's update service; its automatic check is queued. `log` and
// `saveCheckDay` as in AboutUpdateHooks.
AboutUpdateController* BindAboutUpdates(ClientWindow& window, TNetUpdater& updater,
                                        std::function<void(const QString&)> log = {},
                                        std::function<void(int day)> saveCheckDay = {});

}  // namespace kv
