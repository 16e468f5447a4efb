// The client's remembered window state: one compact JSON object in "client_opt.txt" (UTF-8 with a
// byte-order mark) in the product data folder.
//
// Every field is written, always, in declaration order under its key (the field name without its "F",
// first letter lower-cased). Reading starts from the defaults and takes each member whose JSON type
// fits the field; unknown members are skipped. A member of another type, or a text that held bytes that
// are not UTF-8, keeps its field's default and is named as dropped (a list loses only its bad entries);
// a file with anything dropped is copied aside before the values that fit are used, and a file that is
// not a JSON object at all is moved aside, so that no later save destroys what the user had. A missing,
// empty or null file gives the defaults silently. Plain functions for the main thread; nothing here is
// shared.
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
// not a JSON object. A leading byte-order mark is skipped; bytes that are not UTF-8 do not stop the
// reading. `dropped` names each member (or list entry) that was not taken, with why:
// "port (not a whole number)", "recentIPs[2] (not valid UTF-8)".
std::optional<TClientProgSettings> ParseSettingsJson(std::string_view text);
std::optional<TClientProgSettings> ParseSettingsJson(std::string_view text,
                                                     std::vector<std::string>& dropped);

struct SettingsRead {
    TClientProgSettings settings;
    // One line for the user when the file was damaged: what was dropped and where the original went.
    std::vector<std::string> notices;
};

// The settings of the file at `path`, or the defaults when it is missing or unusable. A file with
// values dropped is copied to path + ".broken" (replacing an older one); one that is not a JSON object
// is renamed to it. Never throws.
SettingsRead ReadClientSettingsFile(const std::string& path);
TClientProgSettings LoadClientSettingsFile(const std::string& path);

// Replaces the file at `path` atomically: a temporary beside it, created exclusively with mode 0600,
// written, synced and renamed over. Throws std::runtime_error naming the file and the cause when any
// step fails (the old file stays).
void SaveClientSettingsFile(const std::string& path, const TClientProgSettings& settings);

// The same for "client_opt.txt" in the product data folder (GetAppDataFolder(true)).
SettingsRead ReadClientSettings();
TClientProgSettings LoadClientSettings();
void SaveClientSettings(const TClientProgSettings& settings);

// The host history of the host box, the latest first: a non-public host goes to the top, and one already
// in the list (compared without regard to ASCII case) moves there as typed; the list keeps at most
// `rows` entries.
void RememberHost(std::vector<std::string>& recent, const std::string& host,
                  const std::function<bool(const std::string&)>& isPublicServerHost, std::size_t rows = 10);

}  // namespace kv
