/*
 * Copies TClientProgSettings into the window's controls and back. PutSettings spreads one settings
 * object over the dashboard, settings, reports and schedule controls and returns the two dialog
 * folders it settled; TakeSettings rebuilds a settings object from the same controls plus those
 * folders, which travel through the caller rather than the controls. PutStartParams overwrites the
 * dashboard's connection controls with the switches. A stored value a box cannot hold is skipped,
 * so loading and then saving need not give back the stored number.
 */
#include "client/app/client_window_settings.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTime>
#include <QTimeEdit>
#include <cmath>

#include "client/ui/client_window.h"
#include "common/app_folders.h"
#include "desktop/combo_box.h"
#include "desktop/spin_box.h"

namespace kv {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The saved folder is used as written when it exists; otherwise the fallback loses its trailing
// slashes but a lone / is kept, e.g. /a/b// becomes /a/b.
QString ExistingFolderOr(const std::string& folder, const std::string& fallback) {
    if (!folder.empty() && QDir(Q(folder)).exists()) return Q(folder);
    QString path = Q(fallback);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// An index the box does not hold leaves its choice as it is.
void Select(QComboBox* box, int index) {
    if (index >= 0 && index < box->count()) box->setCurrentIndex(index);
}

// Maps a fraction of a day to a time, e.g. 0.5 is 43,200,000 ms, 12:00; NaN, infinity or anything
// outside [0, 1) gives 08:00. The modulo keeps a fraction just under 1 that rounds up to a full
// day at 00:00, a time QTime accepts.
QTime TimeOfDay(double fraction) {
    if (!std::isfinite(fraction) || fraction < 0 || fraction >= 1) return QTime(8, 0);
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::lround(fraction * 86'400'000.0)) %
                                           86'400'000);
}

void PutTaskEditor(ClientWindow& window, const TClientProgSettings& s) {
    ScheduleControls& t = window.schedule();
    t.edIPorHost->setText(Q(s.FShedIP));
    t.tpStartTime->setTime(TimeOfDay(s.FShedStartTime));
    t.spTaskDuration->setValue(s.FShedTaskDuration);
    Select(t.cbReportType, s.FShedReportType);
    t.spPortTask->setValue(s.FShedPort);
    t.chkLimRateTask->setChecked(s.FShedRateLim);
    t.spnLimRateTask->setValue(s.FShedRateLimNum);
    Select(t.cbProtoTask, s.FShedProto);
    Select(t.cbQoSTask, s.FShedQos);
}

}  // namespace

DialogFolders PutSettings(ClientWindow& window, const TClientProgSettings& s) {
    DashboardControls& d = window.dashboard();
    SettingsControls& o = window.settings();
    ReportsControls& r = window.reports();
    d.spnPort->setValue(s.FPort);
    Select(d.cbQoS, s.FQoSIndex);
    // Cleared first so the list holds only the stored hosts in their stored order; the edit text
    // is set after the items, so it is what the box shows, listed or not.
    d.cbIP->clear();
    for (const auto& host : s.FRecentIPs) d.cbIP->addItem(Q(host));
    d.cbIP->setEditText(Q(s.FLastIP));
    Select(d.cbChartType, s.FChartIndex);
    Select(d.cbProto, s.FProtoIndex);
    Select(d.cbUnits, s.FUnitIndex);
    Select(o.cbTCPUnits, s.FTCPUnitsIndex);
    o.spUDPPacketSize->setValue(s.FUDPacketSize);
    o.spTCPChunk->setValue(s.FTCPChunkSize);
    (s.FTCPAuto ? o.rbTCPAuto : o.rbTCPCustom)->setChecked(true);
    (s.FUDPAuto ? o.rbUDPAuto : o.rbUDPCustom)->setChecked(true);
    d.ts3D->setChecked(s.FChart3D);
    // Each folder falls back on its own default: the open folder to the documents data folder, the
    // save folder to the desktop.
    const DialogFolders folders{ExistingFolderOr(s.FFolder, GetDocumentsDataFolder()),
                                ExistingFolderOr(s.FFolderReport, GetDesktopFolder())};
    // A kind other than 0 or 1 leaves the radio buttons as they are; the same holds below for
    // FTimeInReports outside 0..2.
    if (s.FReportKind == 0) r.rbHTML->setChecked(true);
    if (s.FReportKind == 1) r.rbCSV->setChecked(true);
    o.chkSplitTables->setChecked(s.FHourBoundary);
    o.chkReportDark->setChecked(s.FReportDark);
    o.chkAutoReconn->setChecked(s.FReconn);
    o.chkNoSleep->setChecked(s.FNoSleep);
    o.chkZeroBased->setChecked(s.FZeroBased);
    o.chkCheckForUpdates->setChecked(s.FCheckForUpdates);
    // FLastCheck rides on the check box's Tag property so TakeSettings can read it back without
    // another field.
    o.chkCheckForUpdates->setProperty("Tag", s.FLastCheck);
    d.chkLimRate->setChecked(s.FLimitRate);
    d.spnLimRate->setValue(s.FLimitMbps);
    Select(o.cbUserDefinedDSCP, s.FUserDefinedDSCP);
    if (s.FTimeInReports == 0) o.rbTimeLocal->setChecked(true);
    if (s.FTimeInReports == 1) o.rbTimeUTC->setChecked(true);
    if (s.FTimeInReports == 2) o.rbTimeSpecific->setChecked(true);
    // Empty zone text skips the search; a name not in the box leaves its current zone.
    const int zone = s.FSelTimeZone.empty() ? -1 : o.cbTimeZones->findText(Q(s.FSelTimeZone));
    if (zone >= 0) o.cbTimeZones->setCurrentIndex(zone);
    o.edDocFolder->setText(folders.open);
    PutTaskEditor(window, s);
    return folders;
}

TClientProgSettings TakeSettings(ClientWindow& window, const DialogFolders& folders) {
    DashboardControls& d = window.dashboard();
    SettingsControls& o = window.settings();
    ReportsControls& r = window.reports();
    ScheduleControls& t = window.schedule();
    TClientProgSettings s;
    s.FPort = d.spnPort->value();
    s.FQoSIndex = d.cbQoS->currentIndex();
    s.FLastIP = d.cbIP->currentText().toStdString();
    s.FFolder = folders.open.toStdString();
    s.FFolderReport = folders.save.toStdString();
    // Every item the host box lists is saved, in its order; the edited text goes only to FLastIP.
    for (int i = 0; i < d.cbIP->count(); ++i) s.FRecentIPs.push_back(d.cbIP->itemText(i).toStdString());
    s.FChartIndex = d.cbChartType->currentIndex();
    s.FProtoIndex = d.cbProto->currentIndex();
    s.FUnitIndex = d.cbUnits->currentIndex();
    s.FTCPUnitsIndex = o.cbTCPUnits->currentIndex();
    s.FUDPacketSize = o.spUDPPacketSize->value();
    s.FTCPChunkSize = o.spTCPChunk->value();
    s.FChart3D = d.ts3D->isChecked();
    s.FTCPAuto = o.rbTCPAuto->isChecked();
    s.FUDPAuto = o.rbUDPAuto->isChecked();
    s.FReportKind = r.rbHTML->isChecked() ? 0 : 1;
    s.FHourBoundary = o.chkSplitTables->isChecked();
    s.FReportDark = o.chkReportDark->isChecked();
    s.FReconn = o.chkAutoReconn->isChecked();
    s.FNoSleep = o.chkNoSleep->isChecked();
    s.FCheckForUpdates = o.chkCheckForUpdates->isChecked();
    s.FZeroBased = o.chkZeroBased->isChecked();
    s.FLastCheck = o.chkCheckForUpdates->property("Tag").toInt();
    s.FUserDefinedDSCP = o.cbUserDefinedDSCP->currentIndex();
    s.FLimitRate = d.chkLimRate->isChecked();
    s.FLimitMbps = d.spnLimRate->value();
    // UTC is 1 and the specific zone 2; local, or no checked button, gives 0.
    s.FTimeInReports = o.rbTimeUTC->isChecked() ? 1 : o.rbTimeSpecific->isChecked() ? 2 : 0;
    // With no zone selected (index -1) the stored text is empty, which PutSettings then skips.
    s.FSelTimeZone = o.cbTimeZones->currentIndex() >= 0 ? o.cbTimeZones->currentText().toStdString() : "";
    s.FShedIP = t.edIPorHost->text().toStdString();
    // The inverse of TimeOfDay: 12:00 is 43,200,000 ms, stored as 0.5.
    s.FShedStartTime = t.tpStartTime->time().msecsSinceStartOfDay() / 86'400'000.0;
    s.FShedTaskDuration = t.spTaskDuration->value();
    s.FShedReportType = t.cbReportType->currentIndex();
    s.FShedPort = t.spPortTask->value();
    s.FShedRateLim = t.chkLimRateTask->isChecked();
    s.FShedRateLimNum = t.spnLimRateTask->value();
    s.FShedProto = t.cbProtoTask->currentIndex();
    s.FShedQos = t.cbQoSTask->currentIndex();
    return s;
}

void PutStartParams(ClientWindow& window, const StartParams& params) {
    DashboardControls& d = window.dashboard();
    d.cbIP->setEditText(Q(params.Host));
    // toInt() gives 0 for an empty or non-numeric Port.
    d.spnPort->setValue(QString::fromStdString(params.Port).toInt());  // the box keeps to its range
    Select(d.cbProto, params.Proto);
    Select(d.cbQoS, params.QoS);
    d.chkLimRate->setChecked(params.RateLimit != 0);
    // A zero rate unticks the limit and leaves the rate box's value as it is.
    if (params.RateLimit != 0) d.spnLimRate->setValue(params.RateLimit);
}

}  // namespace kv
