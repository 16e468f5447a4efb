// The server window's settings and their file "server_opt.txt" in the product data folder.
//
// The file is one compact JSON object with the keys port, noSleep and maxClients (in that order), UTF-8
// preceded by a byte-order mark. Reading never fails: a missing, unreadable or broken file, the JSON
// null or a value of the wrong type gives the defaults (per key where the rest is usable; an unreadable or
// broken file and each value dropped are reported to the caller), and numbers are limited to the ranges
// the window offers. Only a regular file of at most kMaxServerSettingsBytes is read. Writing replaces the
// file atomically. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol_constants.h"

namespace kv {

struct TServerProgSettings {
    static constexpr std::int32_t kMinPort = 1;
    static constexpr std::int32_t kMaxPort = 65500;
    static constexpr std::int32_t kMinClients = 1;
    static constexpr std::int32_t kMaxClients = 50;

    std::int32_t FPort = kDefaultPort;
    bool FNoSleep = true;
    std::int32_t FMaxClients = 5;

    bool operator==(const TServerProgSettings&) const = default;
};

inline constexpr const char* kServerSettingsFileName = "server_opt.txt";
inline constexpr const char* kServerFrameFileName = "server_window.ini";  // the window's place
inline constexpr std::size_t kMaxServerSettingsBytes = 64 * 1024;

// GetAppDataFolder() + "server_opt.txt"; creates the folder when it is missing.
std::string ServerSettingsPath();

// The settings held by a file's text (a leading byte-order mark is skipped), limited to the window's
// ranges. No object (empty text, null, not JSON, not an object) gives std::nullopt. Each key whose value
// has the wrong type keeps its default and is named in `dropped`.
std::optional<TServerProgSettings> ParseServerSettingsJson(std::string_view text,
                                                           std::vector<std::string>* dropped = nullptr);

// Compact JSON of the settings, without the byte-order mark.
std::string ServerSettingsToJson(const TServerProgSettings& settings);

// Reads the file at path; anything unusable gives the defaults. A file that is there but cannot be read,
// is no regular file, is too large or holds no settings object puts SettingsFileProblemText into
// `problems`, and each value dropped its DroppedSettingText, for the window to log; a missing, empty or
// null file is a first start and says nothing.
TServerProgSettings LoadServerSettingsFile(const std::string& path,
                                           std::vector<std::string>* problems = nullptr);
std::string SettingsFileProblemText(const std::string& path);
std::string DroppedSettingText(const std::string& path, const std::string& key, const std::string& used);

// Writes the file at path through an exclusively created temporary file (mode 0600) that is renamed over
// it, so a crash never leaves half a file. Throws std::runtime_error naming the file and the
// cause when it cannot be written (the old file stays).
void SaveServerSettingsFile(const std::string& path, const TServerProgSettings& settings);

}  // namespace kv
