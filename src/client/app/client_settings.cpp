#include "client/app/client_settings.h"

#include <cerrno>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "common/app_folders.h"
#include "common/atomic_file.h"

namespace kv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The one list of members, in declaration order; both directions walk it.
template <class S, class F>
void VisitFields(S& s, F&& f) {
    f("port", s.FPort);
    f("qoSIndex", s.FQoSIndex);
    f("lastIP", s.FLastIP);
    f("folder", s.FFolder);
    f("folderReport", s.FFolderReport);
    f("recentIPs", s.FRecentIPs);
    f("chartIndex", s.FChartIndex);
    f("protoIndex", s.FProtoIndex);
    f("unitIndex", s.FUnitIndex);
    f("tCPUnitsIndex", s.FTCPUnitsIndex);
    f("uDPacketSize", s.FUDPacketSize);
    f("tCPChunkSize", s.FTCPChunkSize);
    f("chart3D", s.FChart3D);
    f("tCPAuto", s.FTCPAuto);
    f("uDPAuto", s.FUDPAuto);
    f("reportKind", s.FReportKind);
    f("hourBoundary", s.FHourBoundary);
    f("reportDark", s.FReportDark);
    f("reconn", s.FReconn);
    f("noSleep", s.FNoSleep);
    f("checkForUpdates", s.FCheckForUpdates);
    f("zeroBased", s.FZeroBased);
    f("lastCheck", s.FLastCheck);
    f("userDefinedDSCP", s.FUserDefinedDSCP);
    f("limitRate", s.FLimitRate);
    f("limitMbps", s.FLimitMbps);
    f("timeInReports", s.FTimeInReports);
    f("selTimeZone", s.FSelTimeZone);
    f("shedIP", s.FShedIP);
    f("shedStartTime", s.FShedStartTime);
    f("shedTaskDuration", s.FShedTaskDuration);
    f("shedReportType", s.FShedReportType);
    f("shedPort", s.FShedPort);
    f("shedRateLim", s.FShedRateLim);
    f("shedRateLimNum", s.FShedRateLimNum);
    f("shedProto", s.FShedProto);
    f("shedQos", s.FShedQos);
}

// Each Take leaves the field alone when the member's type does not fit.
void Take(const json& v, std::int32_t& field) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            field = static_cast<std::int32_t>(n);
    } else if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
            field = static_cast<std::int32_t>(n);
    }
}
void Take(const json& v, bool& field) {
    if (v.is_boolean()) field = v.get<bool>();
}
void Take(const json& v, double& field) {
    if (v.is_number()) field = v.get<double>();
}
void Take(const json& v, std::string& field) {
    if (v.is_string()) field = v.get<std::string>();
}
void Take(const json& v, std::vector<std::string>& field) {
    if (!v.is_array()) return;
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string()) return;
        out.push_back(item.get<std::string>());
    }
    field = std::move(out);
}

bool IsBlank(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

}  // namespace

std::string SettingsToJson(const TClientProgSettings& settings) {
    ordered_json j = ordered_json::object();
    VisitFields(settings, [&](const char* key, const auto& field) { j[key] = field; });
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<TClientProgSettings> ParseSettingsJson(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    if (IsBlank(text)) return std::nullopt;
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_null()) return std::nullopt;
    if (j.is_discarded() || !j.is_object()) throw SettingsFormatError();
    TClientProgSettings s;
    VisitFields(s, [&](const char* key, auto& field) {
        const auto it = j.find(key);
        if (it != j.end()) Take(*it, field);
    });
    return s;
}

TClientProgSettings LoadClientSettingsFile(const std::string& path) {
    try {
        std::string text = "{}";
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream buf;
            buf << in.rdbuf();
            text = buf.str();
        }
        if (auto s = ParseSettingsJson(text)) return *s;
    } catch (const std::exception&) {
        // Unusable settings are as good as none.
    }
    return TClientProgSettings{};
}

void SaveClientSettingsFile(const std::string& path, const TClientProgSettings& settings) {
    const std::string error = WriteFileAtomically(path, std::string(kBom) + SettingsToJson(settings), 0600);
    if (!error.empty()) throw std::system_error(std::make_error_code(std::errc::io_error), error);
}

TClientProgSettings LoadClientSettings() {
    return LoadClientSettingsFile(GetAppDataFolder(true) + kClientSettingsFileName);
}

void SaveClientSettings(const TClientProgSettings& settings) {
    SaveClientSettingsFile(GetAppDataFolder(true) + kClientSettingsFileName, settings);
}

void RememberHost(std::vector<std::string>& recent, const std::string& host,
                  const std::function<bool(const std::string&)>& isPublicServerHost, std::size_t rows) {
    bool known = false;
    for (const auto& h : recent) known = known || SameTextAscii(h, host);
    if (!host.empty() && !known && !(isPublicServerHost && isPublicServerHost(host)))
        recent.insert(recent.begin(), host);
    while (recent.size() > rows) recent.erase(recent.begin() + static_cast<std::ptrdiff_t>(rows));
}

}  // namespace kv
