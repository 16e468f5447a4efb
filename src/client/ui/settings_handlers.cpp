/*
 * Connects the settings and dashboard controls to handlers that enable, disable or reconfigure
 * other controls, switch sleep prevention and emit zeroBasedChanged. The unit combo reacts to
 * every index change, including changes made by the program. The rest react only to clicked. Each
 * queued lambda is tied to this object as its context, so it is dropped if the object is destroyed
 * before the timer fires.
 */
#include "client/ui/settings_handlers.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QTimer>

#include "client/ui/client_window.h"
#include "common/power/keep_awake.h"
#include "desktop/combo_box.h"
#include "desktop/spin_box.h"

namespace kv {

SettingsHandlers::SettingsHandlers(ClientWindow& window, std::function<bool(bool)> keepAwake)
    : QObject(&window), window_(window), keepAwake_(std::move(keepAwake)) {
    // The default switches the power layer's sleep prevention; its boolean result is not used.
    if (!keepAwake_) keepAwake_ = [](bool on) { return KeepAwake(on); };
    SettingsControls& s = window_.settings();
    connect(s.cbTCPUnits, &QComboBox::currentIndexChanged, this, [this] { TCPChunkUnitsChanged(); });
    for (QRadioButton* b : {s.rbTCPAuto, s.rbTCPCustom, s.rbUDPAuto, s.rbUDPCustom})
        connect(b, &QAbstractButton::clicked, this, [this] { PayloadSettingsChanged(); });
    connect(s.chkNoSleep, &QAbstractButton::clicked, this, [this] { NoSleepClick(); });
    connect(s.chkZeroBased, &QAbstractButton::clicked, this, [this] { ZeroBasedClick(); });
    connect(window_.dashboard().chkLimRate, &QAbstractButton::clicked, this, [this] { LimRateClick(); });
}

void SettingsHandlers::RunAll() {
    TCPChunkUnitsChanged();
    PayloadSettingsChanged();
    NoSleepClick();
    ZeroBasedClick();
    LimRateClick();
}

void SettingsHandlers::TCPChunkUnitsChanged() {
    SettingsControls& s = window_.settings();
    // Index 0 is megabytes, giving a range of 1 to 4000; kilobytes give 100 to 1000.
    if (s.cbTCPUnits->currentIndex() == 0)
        s.spTCPChunk->setRange(1, 4000);  // megabytes
    else
        s.spTCPChunk->setRange(100, 1000);  // kilobytes
}

void SettingsHandlers::PayloadSettingsChanged() {
    QTimer::singleShot(kPayloadDelayMs, this, [this] {
        SettingsControls& s = window_.settings();
        const bool customTcp = !s.rbTCPAuto->isChecked();
        s.spTCPChunk->setEnabled(customTcp);
        s.cbTCPUnits->setEnabled(customTcp);
        s.spUDPPacketSize->setEnabled(!s.rbUDPAuto->isChecked());
    });
}

void SettingsHandlers::NoSleepClick() {
    QTimer::singleShot(kSettingDelayMs, this, [this] {
        const bool wanted = window_.settings().chkNoSleep->isChecked();
        // keepAwakeActive_ holds the last state handed over, so the same state is never sent
        // twice. It starts false, so a box left unchecked sends nothing at start-up.
        if (wanted == keepAwakeActive_) return;
        keepAwake_(wanted);
        keepAwakeActive_ = wanted;
    });
}

void SettingsHandlers::ZeroBasedClick() {
    QTimer::singleShot(kSettingDelayMs, this,
                       [this] { emit zeroBasedChanged(window_.settings().chkZeroBased->isChecked()); });
}

void SettingsHandlers::LimRateClick() {
    QTimer::singleShot(kSettingDelayMs, this, [this] {
        DashboardControls& d = window_.dashboard();
        // The spin also stays off when the check box itself is disabled, even if it is checked.
        d.spnLimRate->setEnabled(d.chkLimRate->isChecked() && d.chkLimRate->isEnabled());
    });
}

}  // namespace kv
