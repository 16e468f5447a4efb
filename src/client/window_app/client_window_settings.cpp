/*
 * Moves program settings between a TClientProgSettings record and the controls of a ClientWindow.
 * One static table of Binding entries pairs each setting with a put that shows it and a take that
 * reads it back. PutSettings runs every put in table order; TakeSettings runs every take into a
 * default-constructed record. Dialog folders stay outside the table: PutSettings resolves them and
 * returns them, and TakeSettings stores the ones it is handed. PutStartParams fills only the
 * dashboard's connection controls.
 */
#include "client/window_app/client_window_settings.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTime>
#include <QTimeEdit>
#include <cmath>
#include <functional>
#include <vector>

#include "client/ui/client_window.h"
#include "common/app_folders.h"
#include "desktop/combo_box.h"
#include "desktop/spin_box.h"

namespace kv {
namespace {

// A time of day is kept as the fraction of a day.
constexpr int kMsPerDay = 86'400'000;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A folder is used only when non-empty and existing. Otherwise the fallback is used with trailing
// slashes cut, keeping a lone "/"; for example "/data/docs/" becomes "/data/docs".
QString ExistingFolderOr(const std::string& folder, const std::string& fallback) {
    if (!folder.empty() && QDir(Q(folder)).exists()) return Q(folder);
    QString path = Q(fallback);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// An index the box does not hold leaves its choice as it is.
void Select(QComboBox* box, int index) {
    // Negative indexes and those at or past count() are ignored, e.g. index 3 in a three-item box.
    if (index >= 0 && index < box->count()) box->setCurrentIndex(index);
}

QTime TimeOfDay(double fraction) {
    // NaN, infinities and values outside [0, 1) fall back to 08:00.
    if (!std::isfinite(fraction) || fraction < 0 || fraction >= 1) return QTime(8, 0);
    // The fraction is rounded to milliseconds, e.g. 0.5 gives 43,200,000 ms, which is 12:00. A
    // fraction just below 1 can round to a full day; the modulo wraps that to midnight.
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::lround(fraction * kMsPerDay)) % kMsPerDay);
}

// One setting and the control that shows it, both ways. The table below is the only place that says which
// control shows which setting; putting runs it in order (the host list before the host, the zone list
// already filled), taking fills every field it names.
struct Binding {
    // Writes the setting into its control.
    std::function<void(ClientWindow&, const TClientProgSettings&)> put;
    // Reads the control back into the setting.
    std::function<void(ClientWindow&, TClientProgSettings&)> take;
};

// A plain function pointer; the table's lambdas capture nothing, so they convert to it. This lets
// one table serve any window.
template <typename Control>
using Find = Control* (*)(ClientWindow&);

// Binds an int32 field through a pointer-to-member, which both lambdas capture by value.
Binding Spin(std::int32_t TClientProgSettings::*field, Find<SpinBox> find) {
    return {[=](ClientWindow& w, const TClientProgSettings& s) { find(w)->setValue(s.*field); },
            [=](ClientWindow& w, TClientProgSettings& s) { s.*field = find(w)->value(); }};
}

Binding Index(std::int32_t TClientProgSettings::*field, Find<QComboBox> find) {
    // Putting goes through Select, so an index the box lacks is ignored. Taking stores
    // currentIndex as it is, which is -1 when the box has no current item.
    return {[=](ClientWindow& w, const TClientProgSettings& s) { Select(find(w), s.*field); },
            [=](ClientWindow& w, TClientProgSettings& s) { s.*field = find(w)->currentIndex(); }};
}

Binding Check(bool TClientProgSettings::*field, Find<QAbstractButton> find) {
    return {[=](ClientWindow& w, const TClientProgSettings& s) { find(w)->setChecked(s.*field); },
            [=](ClientWindow& w, TClientProgSettings& s) { s.*field = find(w)->isChecked(); }};
}

// A yes/no setting shown by two radio buttons.
Binding Either(bool TClientProgSettings::*field, Find<QAbstractButton> yes, Find<QAbstractButton> no) {
    // Putting checks only the button that matches the value. Taking reads only the "yes" button,
    // so anything but "yes" checked reads as false.
    return {
        [=](ClientWindow& w, const TClientProgSettings& s) { (s.*field ? yes(w) : no(w))->setChecked(true); },
        [=](ClientWindow& w, TClientProgSettings& s) { s.*field = yes(w)->isChecked(); }};
}

// A choice shown by radio buttons, the setting being the checked one's place; a value without a button
// leaves the buttons as they are, none checked reads as `unchecked`.
Binding Choice(std::int32_t TClientProgSettings::*field, const std::vector<Find<QAbstractButton>>& buttons,
               int unchecked) {
    return {[=](ClientWindow& w, const TClientProgSettings& s) {
                // A value outside the button list leaves every button as it was.
                if (s.*field >= 0 && s.*field < static_cast<int>(buttons.size()))
                    buttons[static_cast<std::size_t>(s.*field)](w)->setChecked(true);
            },
            [=](ClientWindow& w, TClientProgSettings& s) {
                // If several buttons are checked, the last one wins; with none checked the field
                // gets `unchecked`, e.g. 1 for the report kind.
                int checked = unchecked;
                for (std::size_t i = 0; i < buttons.size(); ++i)
                    if (buttons[i](w)->isChecked()) checked = static_cast<int>(i);
                s.*field = checked;
            }};
}

Binding Text(std::string TClientProgSettings::*field, Find<QLineEdit> find) {
    return {[=](ClientWindow& w, const TClientProgSettings& s) { find(w)->setText(Q(s.*field)); },
            [=](ClientWindow& w, TClientProgSettings& s) { s.*field = find(w)->text().toStdString(); }};
}

Binding Hosts() {
    // The box is cleared first, so repeated puts do not pile up entries. The edit text is set
    // after the items are added, because adding the first item to an empty QComboBox makes it
    // current and replaces the text.
    return {[](ClientWindow& w, const TClientProgSettings& s) {
                ComboBox* box = w.dashboard().cbIP;
                box->clear();
                for (const auto& host : s.FRecentIPs) box->addItem(Q(host));
                box->setEditText(Q(s.FLastIP));
            },
            [](ClientWindow& w, TClientProgSettings& s) {
                ComboBox* box = w.dashboard().cbIP;
                // The last host is whatever is in the edit field; the recent list is every item in
                // box order.
                s.FLastIP = box->currentText().toStdString();
                s.FRecentIPs.clear();
                for (int i = 0; i < box->count(); ++i) s.FRecentIPs.push_back(box->itemText(i).toStdString());
            }};
}

// The day of the last update check rides on the check box that switches the checks on.
Binding LastCheck() {
    return {[](ClientWindow& w, const TClientProgSettings& s) {
                // The day is stored as a dynamic property named "Tag" on the check box.
                w.settings().chkCheckForUpdates->setProperty("Tag", s.FLastCheck);
            },
            [](ClientWindow& w, TClientProgSettings& s) {
                // toInt gives 0 when the property was never set.
                s.FLastCheck = w.settings().chkCheckForUpdates->property("Tag").toInt();
            }};
}

// The zone by its text; a text the list does not hold leaves the choice as it is.
Binding Zone() {
    return {[](ClientWindow& w, const TClientProgSettings& s) {
                ComboBox* zones = w.settings().cbTimeZones;
                // An empty zone name skips the lookup; an unknown name gives -1 and the current
                // choice stays.
                const int zone = s.FSelTimeZone.empty() ? -1 : zones->findText(Q(s.FSelTimeZone));
                if (zone >= 0) zones->setCurrentIndex(zone);
            },
            [](ClientWindow& w, TClientProgSettings& s) {
                ComboBox* zones = w.settings().cbTimeZones;
                // With no current item the zone is stored as an empty string.
                s.FSelTimeZone = zones->currentIndex() >= 0 ? zones->currentText().toStdString() : "";
            }};
}

Binding StartTime() {
    return {[](ClientWindow& w, const TClientProgSettings& s) {
                w.schedule().tpStartTime->setTime(TimeOfDay(s.FShedStartTime));
            },
            [](ClientWindow& w, TClientProgSettings& s) {
                // Milliseconds since midnight are divided by a day's length, e.g. 06:00 is
                // 21,600,000 / 86,400,000 = 0.25.
                s.FShedStartTime =
                    w.schedule().tpStartTime->time().msecsSinceStartOfDay() / double{kMsPerDay};
            }};
}

const std::vector<Binding>& Bindings() {
    using W = ClientWindow;
    // Built once on first use and shared by every window, since each binding is handed the window
    // on each call. Entries run in this order when putting.
    static const std::vector<Binding> table = {
        Spin(&TClientProgSettings::FPort, [](W& w) { return w.dashboard().spnPort; }),
        Index(&TClientProgSettings::FQoSIndex, [](W& w) -> QComboBox* { return w.dashboard().cbQoS; }),
        Hosts(),
        Index(&TClientProgSettings::FChartIndex,
              [](W& w) -> QComboBox* { return w.dashboard().cbChartType; }),
        Index(&TClientProgSettings::FProtoIndex, [](W& w) -> QComboBox* { return w.dashboard().cbProto; }),
        Index(&TClientProgSettings::FUnitIndex, [](W& w) -> QComboBox* { return w.dashboard().cbUnits; }),
        Index(&TClientProgSettings::FTCPUnitsIndex,
              [](W& w) -> QComboBox* { return w.settings().cbTCPUnits; }),
        Spin(&TClientProgSettings::FUDPacketSize, [](W& w) { return w.settings().spUDPPacketSize; }),
        Spin(&TClientProgSettings::FTCPChunkSize, [](W& w) { return w.settings().spTCPChunk; }),
        Either(
            &TClientProgSettings::FTCPAuto, [](W& w) -> QAbstractButton* { return w.settings().rbTCPAuto; },
            [](W& w) -> QAbstractButton* { return w.settings().rbTCPCustom; }),
        Either(
            &TClientProgSettings::FUDPAuto, [](W& w) -> QAbstractButton* { return w.settings().rbUDPAuto; },
            [](W& w) -> QAbstractButton* { return w.settings().rbUDPCustom; }),
        Check(&TClientProgSettings::FChart3D, [](W& w) -> QAbstractButton* { return w.dashboard().ts3D; }),
        Choice(&TClientProgSettings::FReportKind,
               {[](W& w) -> QAbstractButton* { return w.reports().rbHTML; },
                [](W& w) -> QAbstractButton* { return w.reports().rbCSV; }},
               1),
        Check(&TClientProgSettings::FHourBoundary,
              [](W& w) -> QAbstractButton* { return w.settings().chkSplitTables; }),
        Check(&TClientProgSettings::FReportDark,
              [](W& w) -> QAbstractButton* { return w.settings().chkReportDark; }),
        Check(&TClientProgSettings::FReconn,
              [](W& w) -> QAbstractButton* { return w.settings().chkAutoReconn; }),
        Check(&TClientProgSettings::FNoSleep,
              [](W& w) -> QAbstractButton* { return w.settings().chkNoSleep; }),
        Check(&TClientProgSettings::FZeroBased,
              [](W& w) -> QAbstractButton* { return w.settings().chkZeroBased; }),
        Check(&TClientProgSettings::FCheckForUpdates,
              [](W& w) -> QAbstractButton* { return w.settings().chkCheckForUpdates; }),
        LastCheck(),
        Check(&TClientProgSettings::FLimitRate,
              [](W& w) -> QAbstractButton* { return w.dashboard().chkLimRate; }),
        Spin(&TClientProgSettings::FLimitMbps, [](W& w) { return w.dashboard().spnLimRate; }),
        Index(&TClientProgSettings::FUserDefinedDSCP,
              [](W& w) -> QComboBox* { return w.settings().cbUserDefinedDSCP; }),
        Choice(&TClientProgSettings::FTimeInReports,
               {[](W& w) -> QAbstractButton* { return w.settings().rbTimeLocal; },
                [](W& w) -> QAbstractButton* { return w.settings().rbTimeUTC; },
                [](W& w) -> QAbstractButton* { return w.settings().rbTimeSpecific; }},
               0),
        Zone(),
        Text(&TClientProgSettings::FShedIP, [](W& w) { return w.schedule().edIPorHost; }),
        StartTime(),
        Spin(&TClientProgSettings::FShedTaskDuration, [](W& w) { return w.schedule().spTaskDuration; }),
        Index(&TClientProgSettings::FShedReportType,
              [](W& w) -> QComboBox* { return w.schedule().cbReportType; }),
        Spin(&TClientProgSettings::FShedPort, [](W& w) { return w.schedule().spPortTask; }),
        Check(&TClientProgSettings::FShedRateLim,
              [](W& w) -> QAbstractButton* { return w.schedule().chkLimRateTask; }),
        Spin(&TClientProgSettings::FShedRateLimNum, [](W& w) { return w.schedule().spnLimRateTask; }),
        Index(&TClientProgSettings::FShedProto, [](W& w) -> QComboBox* { return w.schedule().cbProtoTask; }),
        Index(&TClientProgSettings::FShedQos, [](W& w) -> QComboBox* { return w.schedule().cbQoSTask; }),
    };
    return table;
}

}  // namespace

DialogFolders PutSettings(ClientWindow& window, const TClientProgSettings& s) {
    // Put order follows the table; the zone box must already hold its list, or the saved zone is
    // not selected.
    for (const Binding& b : Bindings()) b.put(window, s);
    // The open folder falls back to the documents data folder and the save folder to the desktop
    // folder, when the saved one is empty or missing.
    const DialogFolders folders{ExistingFolderOr(s.FFolder, GetDocumentsDataFolder()),
                                ExistingFolderOr(s.FFolderReport, GetDesktopFolder())};
    // Only the open folder is shown in the window; the caller keeps both through the returned
    // value.
    window.settings().edDocFolder->setText(folders.open);
    return folders;
}

TClientProgSettings TakeSettings(ClientWindow& window, const DialogFolders& folders) {
    // Fields no binding names keep their defaults, except the two folders set below.
    TClientProgSettings s;
    for (const Binding& b : Bindings()) b.take(window, s);
    // The folders are stored as handed in, without checking that they exist.
    s.FFolder = folders.open.toStdString();
    s.FFolderReport = folders.save.toStdString();
    return s;
}

void PutStartParams(ClientWindow& window, const StartParams& params) {
    DashboardControls& d = window.dashboard();
    d.cbIP->setEditText(Q(params.Host));
    // A port that is not a number converts to 0 before it reaches the box.
    d.spnPort->setValue(QString::fromStdString(params.Port).toInt());  // the box keeps to its range
    // Out-of-range protocol or QoS indexes leave those boxes unchanged.
    Select(d.cbProto, params.Proto);
    Select(d.cbQoS, params.QoS);
    // A zero rate unchecks the limit and leaves the rate box at its current value.
    d.chkLimRate->setChecked(params.RateLimit != 0);
    if (params.RateLimit != 0) d.spnLimRate->setValue(params.RateLimit);
}

}  // namespace kv
