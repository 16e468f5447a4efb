/*
 * Turns the client's settings struct into one compact JSON object and back, reads and writes it as
 * a file, and keeps the host history list. Both directions walk the same key-to-field table, so
 * the order of keys on disk follows that table. Reading starts from default-constructed settings
 * and overwrites only the members whose JSON type fits, collecting a reason for each one refused.
 * Bytes that are not well-formed UTF-8 are first replaced with a marker so that the parser does
 * not stop, and any value or member name still holding the marker is refused.
 * ReadClientSettingsFile turns parse failures and refusals into notices, and copies or renames the
 * damaged file to path + ".broken" before a later save can overwrite it.
 */
#include "client/app/client_settings.h"

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "common/app_folders.h"
#include "common/atomic_file.h"

namespace kv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Skipped when reading and prepended by SaveClientSettingsFile; SettingsToJson itself never emits
// it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The one list of members, in declaration order; both directions walk it.
template <class S, class F>
void VisitFields(S& s, F&& f) {
    // With a const S the visitor gets const fields, which is what SettingsToJson passes, while
    // ParseSettingsJson passes a mutable struct and writes through them. A field added here is
    // both saved and loaded, and its position decides where it appears in the saved object.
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

// Invalid UTF-8 in the file becomes this noncharacter, which no setting of ours ever holds, so that the
// rest of the file still parses and the values that held such bytes are known.
constexpr std::string_view kBadByte = "\xEF\xBF\xBE";  // U+FFFE

// A plain substring search is enough because the marker is a complete three-byte sequence; a text
// that really held that noncharacter is refused as well.
bool HoldsBadBytes(const std::string& text) {
    return text.find(kBadByte) != std::string::npos;
}

// Each Take leaves the field alone when the member does not fit and says why; "" when it was taken.
std::string Take(const json& v, std::int32_t& field) {
    // Positive integers come out of the parser as unsigned, so they are compared with INT32_MAX in
    // unsigned arithmetic; e.g. 4294967296 > 2147483647 gives "out of range" and the field keeps
    // its value.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return "out of range";
        field = static_cast<std::int32_t>(n);
        return "";
    }
    // A fractional value such as 2.5 fails this test and is refused rather than truncated; what
    // passes is a signed integer, which is checked against both int32 bounds.
    if (!v.is_number_integer()) return "not a whole number";
    const auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        return "out of range";
    field = static_cast<std::int32_t>(n);
    return "";
}
std::string Take(const json& v, bool& field) {
    // Only JSON true or false is taken; 1 or null is refused.
    if (!v.is_boolean()) return "not true or false";
    field = v.get<bool>();
    return "";
}
std::string Take(const json& v, double& field) {
    // Any JSON number is accepted, so an integer 1 becomes 1.0.
    if (!v.is_number()) return "not a number";
    field = v.get<double>();
    return "";
}
std::string Take(const json& v, std::string& field) {
    if (!v.is_string()) return "not a text";
    std::string text = v.get<std::string>();
    // Invalid bytes were turned into the marker before parsing, so they are caught here; a string
    // holding the marker is refused whole rather than cleaned.
    if (HoldsBadBytes(text)) return "not valid UTF-8";
    field = std::move(text);
    return "";
}
// A list keeps the entries that are good; each one dropped is named with its position.
std::string Take(const json& v, std::vector<std::string>& field, const char* key,
                 std::vector<std::string>& dropped) {
    // When the member is not an array the caller records the reason and the field keeps its
    // default. Otherwise the field is always replaced, even if every entry was dropped: [1,2]
    // leaves an empty list and two dropped notes.
    if (!v.is_array()) return "not a list of texts";
    std::vector<std::string> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::string entry;
        // Entries go through the string Take; e.g. ["a",1] keeps "a" and records "recentIPs[1]
        // (not a text)", and the list itself then reports no reason.
        const std::string why = Take(v[i], entry);
        if (why.empty())
            out.push_back(std::move(entry));
        else
            dropped.push_back(fmt::format("{}[{}] ({})", key, i, why));
    }
    field = std::move(out);
    return "";
}
// Lets the visitor in ParseSettingsJson call Take with the same four arguments for every field.
// For every type but the string list it ignores the key and the list and forwards to the
// two-argument form; the non-template list overload is preferred for vectors.
template <class T>
std::string Take(const json& v, T& field, const char*, std::vector<std::string>&) {
    return Take(v, field);
}

// The text with every byte that does not belong to well-formed UTF-8 replaced by kBadByte; `replaced`
// counts them.
std::string WithBadBytesMarked(std::string_view text, std::size_t& replaced) {
    std::string out;
    out.reserve(text.size());
    replaced = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte fixes the sequence length; 0xC0, 0xC1, 0xF5 and up, and a stray
        // continuation byte 0x80-0xBF give 0 and are marked.
        std::size_t len = c < 0x80                   ? 1
                          : (c >= 0xC2 && c <= 0xDF) ? 2
                          : (c >= 0xE0 && c <= 0xEF) ? 3
                          : (c >= 0xF0 && c <= 0xF4) ? 4
                                                     : 0;
        // A sequence cut off by the end of the text, or whose following bytes are not all of the
        // form 10xxxxxx, is bad.
        bool good = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; good && k < len; ++k)
            good = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (good && len >= 3) {  // overlong forms, surrogates and code points past U+10FFFF
            const auto d = static_cast<unsigned char>(text[i + 1]);
            good = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0) && !(c == 0xF0 && d < 0x90) &&
                   !(c == 0xF4 && d >= 0x90);
        }
        if (good) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // Only the lead byte is replaced and the scan resumes at the next byte, so C3 followed
            // by '(' yields one marker and keeps the '('.
            out.append(kBadByte);
            ++replaced;
            ++i;
        }
    }
    return out;
}

// Every byte at or below the space character counts as blank, control bytes included, so empty or
// whitespace-only input gives no settings rather than a parse error.
bool IsBlank(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only A-Z are folded; the bytes of multi-byte UTF-8 sequences must match exactly.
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
    // With no indentation the output is a single line; error_handler_t::replace makes dump
    // substitute invalid UTF-8 in a string instead of throwing, so a text field cannot make a save
    // fail.
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<TClientProgSettings> ParseSettingsJson(std::string_view text) {
    std::vector<std::string> dropped;
    return ParseSettingsJson(text, dropped);
}

std::optional<TClientProgSettings> ParseSettingsJson(std::string_view text,
                                                     std::vector<std::string>& dropped) {
    // Cleared first, so a caller that reuses the vector sees only this call's reasons.
    dropped.clear();
    // The mark is removed before the blank test, so a file holding only the mark counts as empty.
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    if (IsBlank(text)) return std::nullopt;
    std::size_t badBytes = 0;
    const std::string marked = WithBadBytesMarked(text, badBytes);
    // A null callback and allow_exceptions false make a syntax error return a discarded value
    // instead of throwing.
    const json j = json::parse(marked.begin(), marked.end(), nullptr, false);
    // A parsed literal null is treated like a blank file: no settings and no exception.
    if (j.is_null()) return std::nullopt;
    // Malformed text, arrays, numbers and strings all throw; ReadClientSettingsFile turns this
    // into moving the file aside.
    if (j.is_discarded() || !j.is_object()) throw SettingsFormatError();
    TClientProgSettings s;
    // An absent member keeps its default; a present member that is refused appends "key (why)".
    // List entries were already appended one by one by the list Take.
    VisitFields(s, [&](const char* key, auto& field) {
        const auto it = j.find(key);
        if (it == j.end()) return;
        const std::string why = Take(*it, field, key, dropped);
        if (!why.empty()) dropped.push_back(fmt::format("{} ({})", key, why));
    });
    std::size_t badNames = 0;
    // Every member name holding the marker is counted, whether or not it is a known key, and is
    // reported as one summary entry after the per-field ones.
    for (const auto& member : j.items()) badNames += HoldsBadBytes(member.key());
    if (badNames > 0)
        dropped.push_back(badNames == 1
                              ? "a member whose name is not valid UTF-8"
                              : fmt::format("{} members whose names are not valid UTF-8", badNames));
    return s;
}

TClientProgSettings LoadClientSettingsFile(const std::string& path) {
    return ReadClientSettingsFile(path).settings;
}

SettingsRead ReadClientSettingsFile(const std::string& path) {
    SettingsRead read;
    // A path that cannot be opened keeps "{}", which parses to the defaults with nothing dropped,
    // so there is no notice and no copy.
    std::string text = "{}";
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream buf;
            buf << in.rdbuf();
            text = buf.str();
        }
    }
    std::vector<std::string> dropped;
    try {
        // For a blank or null file no value comes back, and read.settings keeps its defaults.
        if (auto s = ParseSettingsJson(text, dropped)) read.settings = *s;
    } catch (const std::exception&) {
        // What is not a settings object at all is moved aside whole, so that the window's save at close
        // cannot destroy it; the program starts from the defaults.
        const std::string aside = path + ".broken";
        // rename replaces an existing .broken file on POSIX. If it fails, the original stays where
        // the next save will overwrite it, and the notice says so.
        const bool kept = ::rename(path.c_str(), aside.c_str()) == 0;
        read.notices.push_back(
            fmt::format("Settings file {} unreadable (not a JSON object); {}, defaults used", path,
                        kept ? "kept as " + aside : "could not be kept aside"));
        return read;
    }
    // A file that parsed with nothing refused is left alone, and so is any existing .broken copy.
    if (dropped.empty()) return read;
    // The values that fit are used; the file as it was is copied aside first.
    const std::string aside = path + ".broken";
    // Here the file stays in place and the bytes as read, mark included, are written beside it; an
    // empty returned string means success.
    const bool kept = WriteFileAtomically(aside, text, 0600).empty();
    std::string list;
    // Joins the reasons with ", " in the order they were found: per field in table order, then the
    // member-name summary.
    for (const auto& d : dropped) list += (list.empty() ? "" : ", ") + d;
    read.notices.push_back(
        fmt::format("Settings in {}: {} dropped, defaults used for {}; {}", path, list,
                    dropped.size() == 1 ? "it" : "them",
                    kept ? "the file was kept as " + aside : "the file could not be kept aside"));
    return read;
}

void SaveClientSettingsFile(const std::string& path, const TClientProgSettings& settings) {
    // The mark is prepended here, so every saved file starts with it.
    const std::string error = WriteFileAtomically(path, std::string(kBom) + SettingsToJson(settings), 0600);
    if (!error.empty()) throw std::runtime_error(error);  // names the file and the cause
}

SettingsRead ReadClientSettings() {
    // The file name is appended to the folder without adding a separator.
    return ReadClientSettingsFile(GetAppDataFolder(true) + kClientSettingsFileName);
}

TClientProgSettings LoadClientSettings() {
    return ReadClientSettings().settings;
}

void SaveClientSettings(const TClientProgSettings& settings) {
    SaveClientSettingsFile(GetAppDataFolder(true) + kClientSettingsFileName, settings);
}

void RememberHost(std::vector<std::string>& recent, const std::string& host,
                  const std::function<bool(const std::string&)>& isPublicServerHost, std::size_t rows) {
    // An empty host, or one the predicate calls public, changes nothing but the trimming; a null
    // predicate treats every host as private. Trimming runs even when nothing was added, so a
    // longer list read from a file is cut to `rows`.
    if (!host.empty() && !(isPublicServerHost && isPublicServerHost(host))) {
        // Every earlier entry matching without regard to ASCII case is removed before the typed
        // form goes first, so duplicates collapse to one entry.
        std::erase_if(recent, [&](const std::string& h) { return SameTextAscii(h, host); });
        recent.insert(recent.begin(), host);
    }
    while (recent.size() > rows) recent.erase(recent.begin() + static_cast<std::ptrdiff_t>(rows));
}

}  // namespace kv
