// Section 3, Settings: payloads, other settings, HTML reports and the time stamps of reports.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/ui/page_controls.h"
#include "client/ui/page_widgets.h"
#include "common/protocol_constants.h"
#include "common/system_info.h"
#include "desktop/combo_box.h"
#include "desktop/spin_box.h"

namespace kv {
namespace {

// A label in its parent's font made bold, used for the sub-headings inside the payload box.
QLabel* Heading(QWidget* parent, const QString& text) {
    QLabel* label = MakeLabel(parent, text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

void BuildPayloads(QGroupBox* group, SettingsControls& c) {
    auto* grid = new QGridLayout(group);
    // The grid has three columns: radio, spin and units. Headings and the automatic radios span
    // all three.
    grid->addWidget(Heading(group, "TCP Payload"), 0, 0, 1, 3);
    grid->addWidget(MakeLabel(group, "Data chunk size"), 1, 0, 1, 3);
    // Each QButtonGroup makes its pair exclusive and is owned by the group box. TCP and UDP use
    // separate groups, so choosing in one leaves the other alone.
    auto* tcp = new QButtonGroup(group);
    c.rbTCPAuto = MakeRadio(group, "rbTCPAuto", "Fully automatic (adaptive)", true);
    c.rbTCPCustom = MakeRadio(group, "rbTCPCustom", "Custom", false);
    tcp->addButton(c.rbTCPAuto);
    tcp->addButton(c.rbTCPCustom);
    grid->addWidget(c.rbTCPAuto, 2, 0, 1, 3);
    grid->addWidget(c.rbTCPCustom, 3, 0);
    // Starts with the megabyte range, matching the units combo's first entry. TCPChunkUnitsChanged
    // resets the range whenever the units change.
    c.spTCPChunk = MakeSpin(group, "spTCPChunk", 1, 4000, 100);
    grid->addWidget(c.spTCPChunk, 3, 1);
    c.cbTCPUnits = MakeCombo(group, "cbTCPUnits", {"megabytes", "kilobytes"});
    grid->addWidget(c.cbTCPUnits, 3, 2);

    grid->addWidget(Heading(group, "UDP Payload"), 4, 0, 1, 3);
    auto* udp = new QButtonGroup(group);
    c.rbUDPAuto = MakeRadio(group, "rbUDPAuto", "Fully automatic (adaptive)", true);
    c.rbUDPCustom = MakeRadio(group, "rbUDPCustom", "Custom", false);
    udp->addButton(c.rbUDPAuto);
    udp->addButton(c.rbUDPCustom);
    grid->addWidget(c.rbUDPAuto, 5, 0, 1, 3);
    grid->addWidget(c.rbUDPCustom, 6, 0);
    grid->addWidget(MakeLabel(group, "Payload size"), 7, 0);
    // No more than the system sends in one datagram; a larger stored value is cut down when put in.
    c.spUDPPacketSize = MakeSpin(group, "spUDPPacketSize", kUDPMinDatagram, GetUDPMaxDatagram(), 100);
    grid->addWidget(c.spUDPPacketSize, 7, 1);
    grid->addWidget(MakeLabel(group, "bytes"), 7, 2);
    // Row 8 absorbs spare height, so the filled rows stay packed at the top.
    grid->setRowStretch(8, 1);
}

void BuildOther(QGroupBox* group, SettingsControls& c) {
    auto* column = new QVBoxLayout(group);
    c.chkAutoReconn =
        MakeCheck(group, "chkAutoReconn", "Reconnect automatically if connection is lost", true);
    c.chkNoSleep = MakeCheck(group, "chkNoSleep", "Prevent system sleep", true);
    c.chkCheckForUpdates = MakeCheck(group, "chkCheckForUpdates", "Check for updates periodically", true);
    c.chkCheckForUpdates->setProperty("Tag", 0);
    c.chkZeroBased = MakeCheck(group, "chkZeroBased", "Zero-based Y-axis", true);
    for (QCheckBox* box : {c.chkAutoReconn, c.chkNoSleep, c.chkCheckForUpdates, c.chkZeroBased})
        column->addWidget(box);
    column->addWidget(MakeLabel(group, "Save task reports and chart images to:"));
    auto* folder = new QHBoxLayout;
    c.edDocFolder = MakeEdit(group, "edDocFolder", 0);
    // The folder field can't be typed into; btSelectDocFolder sits beside it.
    c.edDocFolder->setReadOnly(true);
    c.btSelectDocFolder = MakeTool(group, "btSelectDocFolder", "...", "Choose Folder");
    c.btSelectDocFolder->setAutoRaise(false);
    folder->addWidget(c.edDocFolder, 1);
    folder->addWidget(c.btSelectDocFolder);
    column->addLayout(folder);
    auto* dscp = new QHBoxLayout;
    dscp->addWidget(MakeLabel(group, "User-defined DSCP value for QoS:"));
    QStringList values;
    // The entries run from "1" to "63" in order, so combo index i shows DSCP value i+1 and 0 is
    // not offered.
    for (int v = 1; v <= 63; ++v) values << QString::number(v);
    c.cbUserDefinedDSCP = MakeCombo(group, "cbUserDefinedDSCP", values, 31);
    dscp->addWidget(c.cbUserDefinedDSCP);
    dscp->addStretch(1);
    column->addLayout(dscp);
    column->addStretch(1);
}

void BuildReports(QGroupBox* group, SettingsControls& c) {
    auto* column = new QVBoxLayout(group);
    c.chkSplitTables = MakeCheck(group, "chkSplitTables", "Split table on hour boundary", true);
    c.chkReportDark = MakeCheck(group, "chkReportDark", "Dark report style", false);
    column->addWidget(c.chkSplitTables);
    column->addWidget(c.chkReportDark);
    column->addStretch(1);
}

void BuildTimeZones(QGroupBox* group, SettingsControls& c) {
    auto* column = new QVBoxLayout(group);
    auto* zones = new QButtonGroup(group);
    c.rbTimeLocal = MakeRadio(group, "rbTimeLocal", "Local time", true);
    c.rbTimeUTC = MakeRadio(group, "rbTimeUTC", "UTC", false);
    c.rbTimeSpecific = MakeRadio(group, "rbTimeSpecific", "Specify time zone:", false);
    // The three radios share one group, so exactly one time-stamp source is chosen; Local time
    // starts checked.
    for (QRadioButton* b : {c.rbTimeLocal, c.rbTimeUTC, c.rbTimeSpecific}) {
        zones->addButton(b);
        column->addWidget(b);
    }
    // Starts empty; nothing here fills it.
    c.cbTimeZones = MakeCombo(group, "cbTimeZones", {});
    column->addWidget(c.cbTimeZones);
    column->addStretch(1);
}

}  // namespace

// Arranges a 2x2 grid: payloads and other settings on top, HTML reports and time stamps below. The
// top row takes 3 parts of extra height to the bottom row's 2. gbTCP gets no title because its own
// headings name TCP and UDP.
void BuildSettingsPage(QWidget* page, SettingsControls& c) {
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    c.gbTCP = MakeGroup(page, "gbTCP", QString());
    BuildPayloads(c.gbTCP, c);
    c.gbOther = MakeGroup(page, "gbOther", "Other Settings");
    BuildOther(c.gbOther, c);
    c.gbHTMLReports = MakeGroup(page, "gbHTMLReports", "HTML Reports");
    BuildReports(c.gbHTMLReports, c);
    c.gbTimeZones = MakeGroup(page, "gbTimeZones", "Timestamps in Reports");
    BuildTimeZones(c.gbTimeZones, c);
    grid->addWidget(c.gbTCP, 0, 0);
    grid->addWidget(c.gbOther, 0, 1);
    grid->addWidget(c.gbHTMLReports, 1, 0);
    grid->addWidget(c.gbTimeZones, 1, 1);
    grid->setRowStretch(0, 3);
    grid->setRowStretch(1, 2);
}

}  // namespace kv
