/*
 * Checks that PutSettings and TakeSettings carry every saved setting through a ClientWindow's
 * controls and back unchanged. A record with every field off its default goes into a window, is
 * taken back, and is compared field by field as JSON. The same window then takes the defaults, to
 * show that no control keeps a value from the first pass. The test fills the time-zone box the way
 * start-up does, so that the zone setting has a choice to land on.
 */
#include "client/window_app/client_window_settings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "client/results/time_zones.h"
#include "client/ui/client_window.h"
#include "desktop/combo_box.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

// Every field away from its default and within what its control can show.
TClientProgSettings AwayFromDefaults(const QTemporaryDir& open, const QTemporaryDir& save,
                                     const std::string& zone) {
    // Both folders are temporary folders that exist, so PutSettings returns them rather than its
    // Documents and Desktop fallbacks.
    TClientProgSettings s;
    s.FPort = 5001;
    s.FQoSIndex = 3;
    s.FLastIP = "192.0.2.9";
    s.FFolder = open.path().toStdString();
    s.FFolderReport = save.path().toStdString();
    s.FRecentIPs = {"192.0.2.9", "testserver.lan"};
    s.FChartIndex = 2;
    s.FProtoIndex = 1;
    s.FUnitIndex = 0;
    s.FTCPUnitsIndex = 1;
    s.FUDPacketSize = 1400;
    s.FTCPChunkSize = 20;
    s.FChart3D = false;
    s.FTCPAuto = false;
    s.FUDPAuto = false;
    s.FReportKind = 1;
    s.FHourBoundary = false;
    s.FReportDark = true;
    s.FReconn = false;
    s.FNoSleep = false;
    s.FCheckForUpdates = false;
    s.FZeroBased = false;
    s.FLastCheck = 46000;
    s.FUserDefinedDSCP = 7;
    s.FLimitRate = true;
    s.FLimitMbps = 250;
    s.FTimeInReports = 2;
    s.FSelTimeZone = zone;
    s.FShedIP = "task.lan";
    s.FShedStartTime = 0.75;  // 18:00
    s.FShedTaskDuration = 30;
    s.FShedReportType = 2;
    s.FShedPort = 6000;
    s.FShedRateLim = true;
    s.FShedRateLimNum = 300;
    s.FShedProto = 2;
    s.FShedQos = 4;
    return s;
}

TEST(WindowSettings, EveryFieldGoesIntoItsControlAndComesBackUnchanged) {
    // A widget application has to exist before any control is made.
    test::WidgetTestApp();
    QTemporaryDir open, save;
    ClientWindow window;
    ComboBox* zones = window.settings().cbTimeZones;
    for (const auto& zone : GetTimeZoneNames()) zones->addItem(QString::fromStdString(zone));
    // The record picks the zone at index 5, so the box must hold at least six names.
    ASSERT_GT(zones->count(), 5);
    const TClientProgSettings away = AwayFromDefaults(open, save, zones->itemText(5).toStdString());

    const nlohmann::json defaults = nlohmann::json::parse(SettingsToJson(TClientProgSettings{}));
    const nlohmann::json expected = nlohmann::json::parse(SettingsToJson(away));
    // The JSON of the record has 37 keys, and each must differ from the default, so a control that
    // drops or resets a value cannot go unnoticed.
    ASSERT_EQ(expected.size(), 37u);
    for (const auto& [key, value] : expected.items())
        EXPECT_NE(value, defaults[key]) << key << " is a default";

    const DialogFolders folders = PutSettings(window, away);
    EXPECT_EQ(folders.open, open.path());
    EXPECT_EQ(folders.save, save.path());
    // TakeSettings gets the folders PutSettings returned, because the dialog folders are not kept
    // in any control.
    const nlohmann::json taken = nlohmann::json::parse(SettingsToJson(TakeSettings(window, folders)));
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(taken[key], value) << key;

    // And back to the defaults in the same window: nothing of the first pass stays behind.
    TClientProgSettings plain;
    // The existing temporary folders are kept here too, so the fallbacks do not replace them and
    // break the comparison.
    plain.FFolder = open.path().toStdString();
    plain.FFolderReport = save.path().toStdString();
    const nlohmann::json again =
        nlohmann::json::parse(SettingsToJson(TakeSettings(window, PutSettings(window, plain))));
    const nlohmann::json plainJson = nlohmann::json::parse(SettingsToJson(plain));
    for (const auto& [key, value] : plainJson.items())
        if (key != "selTimeZone") {  // an empty zone keeps the choice
            EXPECT_EQ(again[key], value) << key;
        }
}

}  // namespace
}  // namespace kv
