/*
 * Connects the About page's update controls to a TNetUpdater. The constructor sets the controls'
 * starting state and connects the button and the notes view. Start queues AutoCheckUpdates, and
 * CheckUpdates sends either a query or a download, chosen by the button's current label. Answers
 * come back through checkDone and downloadDone, reached through a QPointer so a destroyed
 * controller drops them. The button's label doubles as state: checkDone switches it to the
 * download label, and AutoCheckUpdates counts only the check label as idle.
 */
#include "client/update/about/about_update_controller.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QTextBrowser>
#include <QTimer>
#include <cmath>

#include "client/update/auto_check.h"
#include "client/update/release_notes.h"
#include "common/date_time.h"
#include "common/process_helper.h"
#include "desktop/appearance.h"

namespace kv {
namespace {

// Background and link colours handed to ReleaseNotesToHTML: the dark pair when hooks_.dark()
// holds, the light pair otherwise.
constexpr NotesColor kDarkBackground = 0xFF4B4B4B;
constexpr NotesColor kDarkLink = 0xFF87CEFA;
constexpr NotesColor kLightBackground = 0xFFECECEC;
constexpr NotesColor kLightLink = 0xFF4169E1;

// Texts for the result label; in kUpdateFoundText, checkDone replaces %1 with the found version.
const char* const kCheckFailedText = "Failed to check for updates. Please try later.";
const char* const kNoUpdatesText = "No updates have been found.\nYou are running the latest version. ";
const char* const kUpdateFoundText = "Update to version %1 is available.\nHere is what's new:";
const char* const kDownloadFailedText =
    "Failed to download the update. Please try later or visit our website to download it.";

// Default for hooks_.today: truncation drops the fraction, so e.g. 45000.75 and 45000.10 both give
// 45000, and every moment of one local day compares equal with lastCheckDay_.
int LocalToday() {
    return static_cast<int>(std::trunc(LocalDateTimeNow()));
}

// A null indicator is ignored. A progress bar with range 0..0 is drawn by Qt as a busy bar with no
// value. Stopping only hides the bar and leaves its range as it is.
void SetIndicator(QWidget* indicator, bool running) {
    if (!indicator) return;
    if (auto* bar = qobject_cast<QProgressBar*>(indicator)) {
        if (running) bar->setRange(0, 0);  // a busy bar
    }
    indicator->setVisible(running);
}

}  // namespace

// today and dark get defaults so AutoCheckUpdates and showNotes can call them unchecked; the other
// hooks stay optional and are tested before each use.
AboutUpdateController::AboutUpdateController(TNetUpdater& updater, AboutUpdateControls controls,
                                             AboutUpdateHooks hooks, QObject* parent)
    : QObject(parent), updater_(updater), c_(controls), hooks_(std::move(hooks)) {
    if (!hooks_.today) hooks_.today = LocalToday;
    if (!hooks_.dark) hooks_.dark = [] { return CurrentAppearance().CurrentDarkMode; };
    SetIndicator(c_.indicator, false);
    if (c_.result) c_.result->hide();
    if (c_.badge) c_.badge->hide();
    if (c_.notes) {
        c_.notes->hide();
        // With both off, clicking a link loads nothing into the view; anchorClicked hands the URL
        // to openLink instead.
        c_.notes->setOpenLinks(false);
        c_.notes->setOpenExternalLinks(false);
        connect(c_.notes, &QTextBrowser::anchorClicked, this, &AboutUpdateController::openLink);
    }
    if (c_.button) {
        // Without a service the button keeps a label that is neither the check nor the download
        // text, so AutoCheckUpdates never finds it idle and CheckUpdates returns early.
        c_.button->setText(updater_.HasService() ? QString::fromLatin1(kCheckForUpdatesText)
                                                 : QString::fromLatin1(kNoUpdateServiceText));
        c_.button->setEnabled(updater_.HasService());
        connect(c_.button, &QAbstractButton::clicked, this, &AboutUpdateController::CheckUpdates);
    }
}

void AboutUpdateController::Start() {
    // The timer is bound to this object, so the check is dropped if the controller is destroyed
    // within the delay (30 s by default).
    QTimer::singleShot(hooks_.autoCheckDelayMs, this, &AboutUpdateController::AutoCheckUpdates);
}

void AboutUpdateController::AutoCheckUpdates() {
    AutoCheckFacts facts;
    facts.closing = hooks_.closing && hooks_.closing();
    facts.lastCheckDay = lastCheckDay_;
    facts.today = hooks_.today();
    // The label stands for the state: a waiting download or a missing service both fail this test
    // and so block the automatic check.
    facts.checkButtonIdle = c_.button && c_.button->text() == QLatin1String(kCheckForUpdatesText);
    facts.boxTicked = c_.periodicCheck && c_.periodicCheck->isChecked();
    facts.checkedThisRun = checkedThisRun_;
    if (!AutoCheckDue(facts)) return;
    // Recorded before the check runs, so a failing check still waits the full interval;
    // LastCheckDay hands it out for saving.
    lastCheckDay_ = facts.today;
    CheckUpdates();
}

void AboutUpdateController::setBusy(bool busy) {
    if (c_.button) c_.button->setEnabled(!busy);
    SetIndicator(c_.indicator, busy);
}

void AboutUpdateController::CheckUpdates() {
    // Set before the early return, so any press, even one that sends nothing, rules out later
    // automatic checks this run.
    checkedThisRun_ = true;
    if (!updater_.HasService() || !c_.button) return;
    // The download label set by checkDone turns the next call into a download; any other label
    // makes it a check.
    const bool download = c_.button->text() == QLatin1String(kDownloadAndInstallText);
    setBusy(true);
    if (c_.notes) c_.notes->hide();
    hasNotes_ = false;
    if (c_.result) c_.result->hide();
    // The updater may answer after the controller is destroyed; the QPointer is null by then, so
    // the answer is dropped.
    QPointer<AboutUpdateController> self(this);
    // The request waits minimumBusyMs (1000 ms by default) before it is sent, so even an instant
    // answer leaves the indicator visible that long.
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
    // Three outcomes: failure, a newer build (notes, download label, badge), or up to date.
    // setBusy(false) re-enables the button in each case.
    if (!r.aSuccess) {
        text = QString::fromLatin1(kCheckFailedText);
    } else if (r.aNewerFound) {
        showNotes(r.aText);
        text = QString::fromLatin1(kUpdateFoundText).arg(r.aVersion);
        c_.button->setText(QString::fromLatin1(kDownloadAndInstallText));
        if (c_.badge) c_.badge->show();
    } else {
        text = QString::fromLatin1(kNoUpdatesText);
    }
    if (c_.result) {
        c_.result->setText(text);
        c_.result->show();
    }
    setBusy(false);
}

void AboutUpdateController::downloadDone(bool ok) {
    // On success the button stays disabled while closeWindow, if set, ends the client. On failure
    // the button goes back to the check label, so a new check must precede another download.
    SetIndicator(c_.indicator, false);
    if (ok) {
        if (hooks_.closeWindow) hooks_.closeWindow();
        return;
    }
    if (c_.result) {
        c_.result->setText(QString::fromLatin1(kDownloadFailedText));
        c_.result->show();
    }
    c_.button->setText(QString::fromLatin1(kCheckForUpdatesText));
    c_.button->setEnabled(true);
}

void AboutUpdateController::showNotes(const QString& text) {
    if (!c_.notes) return;
    // The appearance is read once, when the notes arrive.
    const bool dark = hooks_.dark();
    c_.notes->setHtml(ReleaseNotesToHTML(text, GetStyledTextFontColor(dark),
                                         dark ? kDarkBackground : kLightBackground,
                                         dark ? kDarkLink : kLightLink));
    hasNotes_ = true;
    // Shown at once only if the About page is current; otherwise hasNotes_ lets PageChanged show
    // the notes when that page is chosen.
    c_.notes->setVisible(hooks_.aboutPageCurrent && hooks_.aboutPageCurrent());
}

void AboutUpdateController::PageChanged(bool aboutPage) {
    // Leaving the page hides the view; returning shows it only if a check has loaded notes.
    if (c_.notes) c_.notes->setVisible(aboutPage && hasNotes_);
}

void AboutUpdateController::openLink(const QUrl& url) {
    const QString target = url.toString();
    // Only addresses leave the view; anything else in the page stays where it is.
    if (target.contains(QLatin1String("http")))
        TRuvoProcessHelper::ShellFolderOrFileOrURLNew(target.toStdString());
}

}  // namespace kv
