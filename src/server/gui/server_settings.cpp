#include "server/gui/server_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/app_folders.h"
#include "common/atomic_file.h"

namespace kv {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// An integer member limited to [lo, hi]; a fraction is taken to the nearest whole number, anything
// that is not a number keeps the default.
void ReadClamped(const nlohmann::json& object, const char* key, std::int32_t lo, std::int32_t hi,
                 std::int32_t& field) {
    const auto it = object.find(key);
    if (it == object.end()) return;
    double value;
    if (it->is_number_unsigned())
        value = static_cast<double>(it->get<std::uint64_t>());
    else if (it->is_number_integer())
        value = static_cast<double>(it->get<std::int64_t>());
    else if (it->is_number_float())
        value = std::round(it->get<double>());
    else
        return;
    if (std::isnan(value)) return;
    field = static_cast<std::int32_t>(std::clamp(value, static_cast<double>(lo), static_cast<double>(hi)));
}

}  // namespace

std::string ServerSettingsPath() {
    return GetAppDataFolder(true) + kServerSettingsFileName;
}

std::optional<TServerProgSettings> ParseServerSettingsJson(std::string_view text) {
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    const auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    TServerProgSettings settings;
    ReadClamped(json, "port", TServerProgSettings::kMinPort, TServerProgSettings::kMaxPort, settings.FPort);
    ReadClamped(json, "maxClients", TServerProgSettings::kMinClients, TServerProgSettings::kMaxClients,
                settings.FMaxClients);
    if (const auto it = json.find("noSleep"); it != json.end() && it->is_boolean())
        settings.FNoSleep = it->get<bool>();
    return settings;
}

std::string ServerSettingsToJson(const TServerProgSettings& settings) {
    nlohmann::ordered_json json;  // members in declaration order
    json["port"] = settings.FPort;
    json["noSleep"] = settings.FNoSleep;
    json["maxClients"] = settings.FMaxClients;
    return json.dump();
}

TServerProgSettings LoadServerSettingsFile(const std::string& path, std::string* problem) {
    const auto refuse = [&] {
        if (problem != nullptr) *problem = SettingsFileProblemText(path);
        return TServerProgSettings{};
    };
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};  // a first start: nothing to say
    std::string text;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return refuse();
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return refuse();
    } catch (const std::exception&) {
        return refuse();  // unreadable (a folder in its place, an I/O error)
    }
    if (const auto settings = ParseServerSettingsJson(text)) return *settings;
    std::string_view rest(text);
    if (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
    // An empty file or a bare null holds no settings, which is not a fault.
    return rest.empty() || rest == "null" ? TServerProgSettings{} : refuse();
}

std::string SettingsFileProblemText(const std::string& path) {
    return "The settings file " + path + " could not be read; the default settings are used.";
}

void SaveServerSettingsFile(const std::string& path, const TServerProgSettings& settings) {
    const std::string error =
        WriteFileAtomically(path, std::string(kBom) + ServerSettingsToJson(settings), 0600);
    if (!error.empty()) throw std::runtime_error(error);  // names the file and the cause
}

}  // namespace kv
