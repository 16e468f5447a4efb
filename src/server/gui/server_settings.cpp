/*
 * Reads and writes the server window's settings as one JSON object. ParseServerSettingsJson skips
 * a leading byte-order mark and parses without exceptions. It fills each known key over the
 * defaults, clamping numbers through ReadClamped and naming keys of the wrong type.
 * LoadServerSettingsFile reads a size-capped regular file and turns dropped keys and unusable
 * files into log lines. It treats a missing, blank or null file as a first start.
 * SaveServerSettingsFile prefixes the mark to ServerSettingsToJson's text, writes it atomically
 * and throws on failure.
 */
#include "server/gui/server_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/app_folders.h"
#include "common/atomic_file.h"

namespace kv {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// An integer member limited to [lo, hi]; a fraction is taken to the nearest whole number, anything
// that is not a number keeps the default (false).
bool ReadClamped(const nlohmann::json& object, const char* key, std::int32_t lo, std::int32_t hi,
                 std::int32_t& field) {
    const auto it = object.find(key);
    // A missing key is no fault: the field keeps its default and nothing is dropped.
    if (it == object.end()) return true;
    double value;
    // Integers go through double before clamping, so 18446744073709551615 clamps to hi and
    // -9223372036854775808 to lo without overflowing the int32 field. Fractions round: 4000.6
    // gives 4001, 2.4 gives 2.
    if (it->is_number_unsigned())
        value = static_cast<double>(it->get<std::uint64_t>());
    else if (it->is_number_integer())
        value = static_cast<double>(it->get<std::int64_t>());
    else if (it->is_number_float())
        value = std::round(it->get<double>());
    else
        return false;
    // A NaN is dropped like a non-number.
    if (std::isnan(value)) return false;
    // Clamping puts the value inside the int32 range before the cast: port 70000 gives 65500, port
    // 0 gives 1.
    field = static_cast<std::int32_t>(std::clamp(value, static_cast<double>(lo), static_cast<double>(hi)));
    return true;
}

// What a dropped key's default is, as the log shows it.
std::string DefaultText(const std::string& key) {
    // Taken from a default-constructed struct so the logged text follows the member initializers.
    // Any key other than port or maxClients is answered as noSleep.
    const TServerProgSettings defaults;
    if (key == "port") return std::to_string(defaults.FPort);
    if (key == "maxClients") return std::to_string(defaults.FMaxClients);
    return defaults.FNoSleep ? "true" : "false";
}

}  // namespace

std::string ServerSettingsPath() {
    return GetAppDataFolder(true) + kServerSettingsFileName;
}

std::optional<TServerProgSettings> ParseServerSettingsJson(std::string_view text,
                                                           std::vector<std::string>* dropped) {
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    // Without exceptions, empty text, broken JSON or trailing garbage gives a discarded value
    // rather than a throw.
    const auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    // Valid JSON that is not an object (null, an array, a number) holds no settings either.
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto drop = [dropped](const char* key) {
        if (dropped != nullptr) dropped->emplace_back(key);
    };
    TServerProgSettings settings;
    if (!ReadClamped(json, "port", TServerProgSettings::kMinPort, TServerProgSettings::kMaxPort,
                     settings.FPort))
        drop("port");
    if (const auto it = json.find("noSleep"); it != json.end()) {
        // Only a JSON boolean counts: 1 or "no" is dropped and the default true stays.
        if (it->is_boolean())
            settings.FNoSleep = it->get<bool>();
        else
            drop("noSleep");
    }
    if (!ReadClamped(json, "maxClients", TServerProgSettings::kMinClients, TServerProgSettings::kMaxClients,
                     settings.FMaxClients))
        drop("maxClients");
    // Keys are dropped in the order port, noSleep, maxClients, which is the order their log lines
    // follow.
    return settings;
}

std::string ServerSettingsToJson(const TServerProgSettings& settings) {
    // {"port":32500,"noSleep":true,"maxClients":5} for the defaults.
    nlohmann::ordered_json json;  // members in declaration order
    json["port"] = settings.FPort;
    json["noSleep"] = settings.FNoSleep;
    json["maxClients"] = settings.FMaxClients;
    return json.dump();
}

TServerProgSettings LoadServerSettingsFile(const std::string& path, std::vector<std::string>* problems) {
    const auto say = [problems](std::string line) {
        if (problems != nullptr) problems->push_back(std::move(line));
    };
    // Reports the file as unusable and falls back to the defaults.
    const auto refuse = [&] {
        say(SettingsFileProblemText(path));
        return TServerProgSettings{};
    };
    std::string text;
    switch (ReadSmallRegularFile(path, kMaxServerSettingsBytes, text)) {
        case SmallFileRead::Ok:
            break;
        case SmallFileRead::Missing:
            return {};  // a first start: nothing to say
        default:
            return refuse();  // a folder, a FIFO or a device in its place, too large, an I/O error
    }
    std::vector<std::string> dropped;
    if (const auto settings = ParseServerSettingsJson(text, &dropped)) {
        // Each dropped key gets its own line naming the default that replaced it.
        for (const auto& key : dropped) say(DroppedSettingText(path, key, DefaultText(key)));
        return *settings;
    }
    // The parse failed, so blank or null text (a first start) is told apart from a broken file. A
    // mark, surrounding whitespace and "null" still count as nothing.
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

std::string DroppedSettingText(const std::string& path, const std::string& key, const std::string& used) {
    return "The settings file " + path + " holds a value of the wrong type for " + key + "; " + used +
           " is used.";
}

void SaveServerSettingsFile(const std::string& path, const TServerProgSettings& settings) {
    // The mark is added only here, so ServerSettingsToJson's text stays plain JSON.
    const std::string error =
        WriteFileAtomically(path, std::string(kBom) + ServerSettingsToJson(settings), 0600);
    // An empty error string means the write succeeded.
    if (!error.empty()) throw std::runtime_error(error);  // names the file and the cause
}

}  // namespace kv
