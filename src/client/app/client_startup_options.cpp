/*
 * Turns stored settings and parsed switches into what the engine and the reports start with.
 * OptionsFromSettings and ReportSettingsFromClientSettings read a TClientProgSettings and put any
 * value a box cannot show back to a default or the nearest end of its range. ApplyStartParams is
 * then laid over OptionsFromSettings's result.
 */
#include "client/app/client_startup_options.h"

#include <algorithm>

#include <QFileInfo>

#include "client/results/time_zones.h"
#include "common/app_folders.h"
#include "common/protocol_constants.h"
#include "common/speed_units.h"
#include "common/system_info.h"

namespace kv {
namespace {
constexpr int kMaxPortBox = 65500;

// Stored 1 is UTC and 2 is the selected zone; any other number is local time.
TTimeKind TimeKindOf(std::int32_t stored) {
    switch (stored) {
        case 1:
            return ttUTC;
        case 2:
            return ttTimzeZone;
        default:
            return ttLocal;
    }
}

// Matches the exact display text against GetTimeZoneNames(); empty or unknown text gives
// DefaultTimeZoneIndex().
int ZoneIndexOf(const std::string& displayText) {
    if (!displayText.empty()) {
        const auto names = GetTimeZoneNames();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == displayText) return int(i);
        }
    }
    return DefaultTimeZoneIndex();
}
}  // namespace

int UnitIndexFromSettings(const TClientProgSettings& st) {
    return st.FUnitIndex >= 0 && st.FUnitIndex < kSpeedUnitCount ? st.FUnitIndex
                                                                 : TClientProgSettings{}.FUnitIndex;
}

TaskReportSettings ReportSettingsFromClientSettings(const TClientProgSettings& st) {
    TaskReportSettings r;
    const QString chosen = QString::fromStdString(st.FFolder);
    r.folder = !chosen.isEmpty() && QFileInfo(chosen).isDir()
                   ? chosen
                   : QString::fromStdString(GetDocumentsDataFolder());
    r.dark = st.FReportDark;
    r.split = st.FHourBoundary;
    r.unitIndex = UnitIndexFromSettings(st);
    r.kind = TimeKindOf(st.FTimeInReports);
    r.zoneIndex = ZoneIndexOf(st.FSelTimeZone);
    return r;
}

ClientOptions OptionsFromSettings(const TClientProgSettings& st) {
    ClientOptions o;
    o.host = st.FLastIP;
    o.port = std::clamp(st.FPort, 1, kMaxPortBox);
    o.protoIndex = (st.FProtoIndex >= 0 && st.FProtoIndex <= 2) ? st.FProtoIndex : 0;
    o.qosIndex = (st.FQoSIndex >= 0 && st.FQoSIndex <= 6) ? st.FQoSIndex : 0;
    // The DSCP box lists the values 1..63; its index is the value less one.
    o.userDefinedDscp =
        (st.FUserDefinedDSCP >= 0 && st.FUserDefinedDSCP <= 62) ? st.FUserDefinedDSCP + 1 : 32;
    o.autoReconnect = st.FReconn;
    o.limitRate = st.FLimitRate;
    o.limitRateMbit = std::clamp(st.FLimitMbps, 1, 20000);
    o.customTcp = !st.FTCPAuto;
    o.tcpUnitsIndex = st.FTCPUnitsIndex == 0 ? 0 : 1;
    // Any unit index but 0 counts as 1, and the chunk's range follows it: a chunk of 10 under
    // index 1 becomes 100.
    o.tcpChunk = o.tcpUnitsIndex == 0 ? std::clamp(st.FTCPChunkSize, 1, 4000)
                                      : std::clamp(st.FTCPChunkSize, 100, 1000);
    o.customUdp = !st.FUDPAuto;
    // The max keeps the high end at least 24, because std::clamp needs its low end not above its
    // high end.
    o.udpPacketSize = std::clamp(st.FUDPacketSize, 24, std::max(24, GetUDPMaxDatagram()));
    return o;
}

void ApplyStartParams(const StartParams& p, ClientOptions& o) {
    o.host = p.Host;
    std::int32_t port = kDefaultPort;
    // An empty or unparsable Port leaves kDefaultPort.
    ParseWholeNumber(p.Port, port);
    o.port = std::clamp(port, 1, kMaxPortBox);
    o.protoIndex = p.Proto;
    o.qosIndex = p.QoS;
    o.limitRate = p.RateLimit != 0;
    // A zero rate only unticks the limit; limitRateMbit keeps whatever value it held.
    if (o.limitRate) o.limitRateMbit = p.RateLimit;
}

}  // namespace kv
