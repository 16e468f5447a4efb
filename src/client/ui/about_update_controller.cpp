/*
 * Drives the Updates group of the About page from the update service's answers. A click or the
 * queued automatic check goes through CheckUpdates, which marks the controls busy and, after the
 * minimum busy time, asks the updater either for update info or for the download. The updater's
 * callbacks land in checkDone or downloadDone, which set the result label, the button text and the
 * badge and end the busy state. The button's own text is the shared state that chooses between
 * checking and downloading.
 */
#include "client/ui/about_update_controller.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cmath>

#include "client/ui/client_window.h"
#include "client/ui/release_notes_view.h"
#include "client/update/auto_check.h"
#include "client/update/release_notes.h"
#include "common/app_stop.h"
#include "common/date_time.h"
#include "desktop/appearance.h"

namespace kv {
namespace {

constexpr NotesColor kDarkBackground = 0xFF4B4B4B;
constexpr NotesColor kDarkLink = 0xFF87CEFA;
constexpr NotesColor kLightBackground = 0xFFECECEC;
constexpr NotesColor kLightLink = 0xFF4169E1;

const char* const kCheckFailedText = "Failed to check for updates. Please try later.";
const char* const kNoUpdatesText = "No updates have been found.\nYou are running the latest version. ";
const char* const kUpdateFoundText = "Update to version %1 is available.\nHere is what's new:";
const char* const kDownloadFailedText =
    "Failed to download the update. Please try later or visit our website to download it.";

// The whole-day part of LocalDateTimeNow() serves as today's day number, comparable with the day
// kept in the "Tag" property.
int LocalToday() {
    return static_cast<int>(std::trunc(LocalDateTimeNow()));
}

}  // namespace

AboutUpdateController::AboutUpdateController(const AboutControls& about, QCheckBox* periodicCheck,
                                             TNetUpdater& updater, AboutUpdateHooks hooks, QObject* parent)
    : QObject(parent), c_(about), periodicCheck_(periodicCheck), updater_(updater), hooks_(std::move(hooks)) {
    // Hooks left empty get process defaults here, so later code calls today, closing and dark
    // without testing them.
    if (!hooks_.today) hooks_.today = LocalToday;
    if (!hooks_.closing) hooks_.closing = [] { return IsAppTerminating(); };
    if (!hooks_.dark) hooks_.dark = [] { return CurrentAppearance().CurrentDarkMode; };
    c_.aiUpdates->hide();
    c_.lbUpdatesResult->hide();
    c_.badge->hide();
    c_.btUpdates->setText(updater_.HasService() ? QString::fromLatin1(kCheckForUpdatesText)
                                                : QString::fromLatin1(kNoUpdateServiceText));
    c_.btUpdates->setEnabled(updater_.HasService());
    connect(c_.btUpdates, &QPushButton::clicked, this, &AboutUpdateController::CheckUpdates);
}

void AboutUpdateController::Start() {
    QTimer::singleShot(hooks_.autoCheckDelayMs, this, &AboutUpdateController::AutoCheckUpdates);
}

void AboutUpdateController::AutoCheckUpdates() {
    AutoCheckFacts facts;
    facts.closing = hooks_.closing();
    // The last automatic check's day lives on the check box, so it is saved together with the
    // settings.
    facts.lastCheckDay = periodicCheck_->property("Tag").toInt();
    facts.today = hooks_.today();
    // The button reads "Check for Updates" only while there is a service and no newer build has
    // been found.
    facts.checkButtonIdle = c_.btUpdates->text() == QLatin1String(kCheckForUpdatesText);
    facts.boxTicked = periodicCheck_->isChecked();
    facts.checkedThisRun = checkedThisRun_;
    if (!AutoCheckDue(facts)) return;
    // The day is stored, and passed to saveCheckDay, before CheckUpdates fetches anything, so a
    // feed that stops the client is not fetched again on the next start.
    periodicCheck_->setProperty("Tag", facts.today);
    if (hooks_.saveCheckDay) hooks_.saveCheckDay(facts.today);
    CheckUpdates();
}

void AboutUpdateController::setBusy(bool busy) {
    c_.btUpdates->setEnabled(!busy);
    c_.aiUpdates->setVisible(busy);
}

void AboutUpdateController::CheckUpdates() {
    checkedThisRun_ = true;
    // Set before the service test, so even a click without a service counts as this run's check
    // for AutoCheckDue.
    if (!updater_.HasService()) return;
    // After a found update the button text has become "Download && Install", and that text alone
    // chooses a download over a new check.
    const bool download = c_.btUpdates->text() == QLatin1String(kDownloadAndInstallText);
    setBusy(true);
    c_.releaseNotes->hide();
    c_.releaseNotes->SetHasNotes(false);
    c_.lbUpdatesResult->hide();
    // The QPointer lets the updater's callbacks, which may arrive after the controller is gone,
    // drop their result instead of touching a deleted object.
    QPointer<AboutUpdateController> self(this);
    // The request waits minimumBusyMs on a timer with this controller as context, so the busy
    // indicator stays visible at least that long without a nested event loop.
    QTimer::singleShot(hooks_.minimumBusyMs, this, [this, self, download] {
        if (download) {
            updater_.DownloadUpdate([self](bool ok) {
                if (self) self->downloadDone(ok);
            });
        } else {
            updater_.GetUpdateInfo([self](const TParsedResult& r) {
                if (self) self->checkDone(r);
            });
        }
    });
}

void AboutUpdateController::checkDone(const TParsedResult& r) {
    QString text;
    // On failure the reason is logged only when the updater gave one, with an "Update check: "
    // prefix.
    if (!r.aSuccess) {
        text = QString::fromLatin1(kCheckFailedText);
        if (hooks_.log && !r.aText.isEmpty()) hooks_.log(QStringLiteral("Update check: ") + r.aText);
    } else if (r.aNewerFound) {
        showNotes(r.aText);
        text = QString::fromLatin1(kUpdateFoundText).arg(r.aVersion);
        // Switching the text makes the next click download, and makes later automatic checks see
        // the button as not idle.
        c_.btUpdates->setText(QString::fromLatin1(kDownloadAndInstallText));
        c_.badge->show();
    } else {
        text = QString::fromLatin1(kNoUpdatesText);
    }
    c_.lbUpdatesResult->setText(text);
    c_.lbUpdatesResult->show();
    setBusy(false);
}

void AboutUpdateController::downloadDone(bool ok) {
    // On success the button stays disabled, since the window is about to close.
    c_.aiUpdates->hide();
    if (ok) {
        if (hooks_.closeWindow) hooks_.closeWindow();
        return;
    }
    c_.lbUpdatesResult->setText(QString::fromLatin1(kDownloadFailedText));
    c_.lbUpdatesResult->show();
    // After a failed download the button offers a fresh check instead of retrying the same
    // download.
    c_.btUpdates->setText(QString::fromLatin1(kCheckForUpdatesText));
    c_.btUpdates->setEnabled(true);
}

void AboutUpdateController::showNotes(const QString& text) {
    const bool dark = hooks_.dark();
    c_.releaseNotes->SetNotes(ReleaseNotesToHTML(text, GetStyledTextFontColor(dark),
                                                 dark ? kDarkBackground : kLightBackground,
                                                 dark ? kDarkLink : kLightLink));
    // The notes are only shown when the hook says the About page is current; without that hook
    // they stay hidden.
    c_.releaseNotes->setVisible(hooks_.aboutPageCurrent && hooks_.aboutPageCurrent());
}

AboutUpdateController* BindAboutUpdates(ClientWindow& window, TNetUpdater& updater,
                                        std::function<void(const QString&)> log,
                                        std::function<void(int day)> saveCheckDay) {
    AboutUpdateHooks hooks;
    hooks.log = std::move(log);
    hooks.saveCheckDay = std::move(saveCheckDay);
    // Both hooks hold a pointer to the window; the controller is the window's child, so it cannot
    // outlive it.
    hooks.aboutPageCurrent = [w = &window] { return w->section() == WindowSection::About; };
    hooks.closeWindow = [w = &window] { w->close(); };
    auto* controller = new AboutUpdateController(window.about(), window.settings().chkCheckForUpdates,
                                                 updater, hooks, &window);
    controller->Start();
    return controller;
}

}  // namespace kv
