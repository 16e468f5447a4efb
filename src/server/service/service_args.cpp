/*
 * Turns the service instance's arguments into ServiceArgs. The switches are whole words found
 * anywhere in any case, the port must be the first argument, and the client limit comes from the
 * first later argument that contains "maxcli".
 */
#include "server/service/service_args.h"

#include <strings.h>

#include <charconv>
#include <limits>

namespace kv {
namespace {

bool IsWord(const std::string& arg, const char* word) {
    // strcasecmp compares the whole string, so "-service" or "/debug" never match.
    return strcasecmp(arg.c_str(), word) == 0;
}

template <typename T>
std::optional<T> WholeNumber(const std::string& text) {
    T value{};
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars rejects a plus sign, so one is skipped first and "+80" reads as 80; a lone "+"
    // leaves begin == end and is refused below.
    if (begin != end && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Refuses trailing characters ("80x"), a value that overflows T (twenty nines) and empty text.
    if (ec != std::errc{} || ptr != end || begin == end) return std::nullopt;
    return value;
}

}  // namespace

Result<ServiceArgs> ParseServiceArgs(const std::vector<std::string>& args) {
    ServiceArgs out;
    for (const auto& a : args) {
        // The first argument is checked too, so a port argument can never also be a switch only
        // because a number never equals these words.
        out.debug = out.debug || IsWord(a, "debug");
        out.service = out.service || IsWord(a, "service");
    }
    const auto port = args.empty() ? std::nullopt : WholeNumber<std::int64_t>(args[0]);
    if (!port || *port < 1 || *port > 65535) {
        return Error{0, "Invalid port \"" + (args.empty() ? std::string() : args[0]) +
                            "\": the first argument must be a port number from 1 to 65535."};
    }
    out.port = static_cast<std::uint16_t>(*port);
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].find("maxcli") == std::string::npos) continue;
        // Text from the seventh character on: "maxcli5" gives "5", "xmaxcli7" gives "li7" and
        // fails, and a bare "maxcli" has no digits, so all give nullopt except the first.
        const auto limit = args[i].size() > 6 ? WholeNumber<std::int64_t>(args[i].substr(6)) : std::nullopt;
        if (limit && *limit > 0)
            out.clientLimit = static_cast<std::int32_t>(std::min<std::int64_t>(*limit, 1'000'000));
        // Stops at the first argument containing "maxcli" whether its number was good or not, so
        // "maxclix maxcli9" leaves the limit at 0.
        break;
    }
    return out;
}

}  // namespace kv
