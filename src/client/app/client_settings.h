// The client's remembered window state: one compact JSON object in "client_opt.txt" (UTF-8 with a
// byte-order mark) in the product data folder.
//
// Every field is written, always, in declaration order under its key (the field name without its "F",
// first letter lower-cased). Reading starts from the defaults and takes each member whose JSON type
// fits the field; members of another type and unknown members are skipped. A missing, empty, null or
// broken file gives the defaults. Plain functions for the main thread; nothing here is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol_constants.h"

namespace kv {

inline constexpr const char* kClientSettingsFileName = "client_opt.txt";

struct TClientProgSettings {
    std::int32_t FPort = kDefaultPort;
    std::int32_t FQoSIndex = 0;
    std::string FLastIP;
    std::string FFolder;
    std::string FFolderReport;
    std::vector<std::string> FRecentIPs;
    std::int32_t FChartIndex = 0;
    std::int32_t FProtoIndex = 0;
    std::int32_t FUnitIndex = 1;
    std::int32_t FTCPUnitsIndex = 0;
    std::int32_t FUDPacketSize = kUDPDatagramIPv4;
    std::int32_t FTCPChunkSize = 10;
    bool FChart3D = true;
    bool FTCPAuto = true;
    bool FUDPAuto = true;
    std::int32_t FReportKind = 0;
    bool FHourBoundary = true;
    bool FReportDark = false;
    bool FReconn = true;
    bool FNoSleep = true;
    bool FCheckForUpdates = true;
    bool FZeroBased = true;
    std::int32_t FLastCheck = 0;
    std::int32_t FUserDefinedDSCP = 31;  // index into the DSCP choices: value = index + 1
    bool FLimitRate = false;
    std::int32_t FLimitMbps = 100;
    std::int32_t FTimeInReports = 0;
    std::string FSelTimeZone;
    std::string FShedIP;
    double FShedStartTime = 1.0 / 3.0;  // time of day as a fraction of a day: 08:00
    std::int32_t FShedTaskDuration = 2;
    std::int32_t FShedReportType = 0;
    std::int32_t FShedPort = kDefaultPort;
    bool FShedRateLim = false;
    std::int32_t FShedRateLimNum = 100;
    std::int32_t FShedProto = 0;
    std::int32_t FShedQos = 0;
};

// Raised by ParseSettingsJson for text that is not JSON or JSON that is not an object.
struct SettingsFormatError : std::runtime_error {
    SettingsFormatError() : std::runtime_error("The input value is not a valid Object") {}
};

// The compact JSON text of all fields (no byte-order mark).
std::string SettingsToJson(const TClientProgSettings& settings);

// None for text that is blank or the literal null; throws SettingsFormatError for anything else that is
// not a JSON object. A leading byte-order mark is skipped.
std::optional<TClientProgSettings> ParseSettingsJson(std::string_view text);

// The settings of the file at `path`, or the defaults when it is missing or unusable. Never throws.
TClientProgSettings LoadClientSettingsFile(const std::string& path);

// Replaces the file at `path` atomically: a temporary beside it, created exclusively with mode 0600,
// written, synced and renamed over. Throws std::system_error when any step fails (the old file stays).
void SaveClientSettingsFile(const std::string& path, const TClientProgSettings& settings);

// The same for "client_opt.txt" in the product data folder (GetAppDataFolder(true)).
TClientProgSettings LoadClientSettings();
void SaveClientSettings(const TClientProgSettings& settings);

// The host history of the host box: a new, non-public host (compared without regard to ASCII case) goes
// to the top; a known one stays where it is; the list keeps at most `rows` entries.
void RememberHost(std::vector<std::string>& recent, const std::string& host,
                  const std::function<bool(const std::string&)>& isPublicServerHost, std::size_t rows = 10);

}  // namespace kv
