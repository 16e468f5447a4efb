/*
 * Reads the client's argument list without any state of its own. A switch is a dash and one letter
 * matched in either ASCII case. FindValuedSwitch finds a switch's value in its forms, and
 * ParseWholeNumber and InRange turn that value into a number. BadSwitchValues reports each value
 * that fails its rule, while ParseStartParams quietly keeps defaults for those same failures, so
 * only BadSwitchValues reveals them. WithoutToolkitOptions removes the toolkit's own options from
 * the list.
 */
#include "client/app/command_line.h"

#include <array>
#include <charconv>
#include <limits>

namespace kv {
namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

bool SameLetter(char a, char b) {
    return LowerAscii(a) == LowerAscii(b);
}

// Blanks and control characters off both ends.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// Only the first two characters are checked, so -cmyhost and -sw also match c and s; the flag
// checks add a length test.
bool IsSwitchFor(const std::string& arg, char letter) {
    return arg.size() >= 2 && arg[0] == '-' && SameLetter(arg[1], letter);
}

bool InRange(std::string_view text, std::int32_t lo, std::int32_t hi, std::int32_t& out) {
    std::int32_t n = 0;
    if (!ParseWholeNumber(text, n) || n < lo || n > hi) return false;
    out = n;
    return true;
}

// Options the toolkit reads itself: those followed by a value, and plain flags.
constexpr std::array<std::string_view, 12> kToolkitValued = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "style",         "stylesheet"};
constexpr std::array<std::string_view, 5> kToolkitFlags = {"reverse", "widgetcount", "nograb", "dograb",
                                                           "sync"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

bool ParseWholeNumber(std::string_view text, std::int32_t& out) {
    // std::from_chars takes no plus sign, so one leading + is dropped here; a leading - is left
    // for from_chars.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::int64_t n = 0;
    const char* end = text.data() + text.size();
    // Parsing into 64 bits and then checking the 32-bit range makes a too-large value fail rather
    // than wrap; the whole text must be consumed, so 12a fails.
    auto [ptr, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc() || ptr != end) return false;
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(n);
    return true;
}

bool HasStartWord(const ArgList& args, std::string_view word) {
    const std::string lowerWord = LowerText(word);
    for (const auto& arg : args) {
        std::string_view a = arg;
        // One leading / is dropped and the rest must equal the word in any case: /DUMP matches
        // dump, but -debug does not.
        if (!a.empty() && a.front() == '/') a.remove_prefix(1);
        if (LowerText(a) == lowerWord) return true;
    }
    return false;
}

bool HasFlagSwitch(const ArgList& args, char letter) {
    for (const auto& arg : args)
        if (arg.size() == 2 && IsSwitchFor(arg, letter)) return true;
    return false;
}

std::optional<std::string> FirstUnknownSwitch(const ArgList& args) {
    for (const auto& arg : args) {
        if (arg.empty() || arg[0] != '-') continue;
        bool known = false;
        for (char letter : {'c', 'p', 'r', 'q', 'l', 'x'}) known = known || IsSwitchFor(arg, letter);
        // s and w are flags, known only as bare two-character switches; the valued letters accept
        // any tail, so -p5000 is known but -sw is not.
        for (char letter : {'s', 'w'}) known = known || (arg.size() == 2 && IsSwitchFor(arg, letter));
        if (!known) return arg;
    }
    return std::nullopt;
}

SwitchValue FindValuedSwitch(const ArgList& args, char letter) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!IsSwitchFor(arg, letter)) continue;
        SwitchValue result;
        result.present = true;
        // In the bare form the next argument is the value unless it starts with a dash, so in -l
        // -5 the -5 stands as a switch of its own and -l gets an empty value.
        if (arg.size() == 2) {
            if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-'))
                result.value = args[i + 1];
        } else {
            // In the joined form the value follows the letter after one optional colon: -p:5000
            // and -p5000 both give 5000.
            std::size_t from = (arg[2] == ':') ? 3 : 2;
            result.value = arg.substr(from);
        }
        return result;
    }
    return {};
}

ArgList WithoutToolkitOptions(const ArgList& args) {
    ArgList out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a.size() < 2 || a[0] != '-') {
            out.push_back(args[i]);
            continue;
        }
        // One or two leading dashes are dropped and any =value is cut off before the name is
        // looked up; -platform xcb goes as a pair, --style=fusion goes alone.
        std::string_view name = a.substr(a[1] == '-' ? 2 : 1);
        const auto eq = name.find('=');
        const bool inlineValue = eq != std::string_view::npos;
        if (inlineValue) name = name.substr(0, eq);
        if (Contains(kToolkitValued, name)) {
            if (!inlineValue && i + 1 < args.size()) ++i;  // its value goes with it
            continue;
        }
        if (!inlineValue && Contains(kToolkitFlags, name)) continue;
        out.push_back(args[i]);
    }
    return out;
}

std::vector<std::string> BadSwitchValues(const ArgList& args) {
    struct Rule {
        char letter;
        bool trimmed;
        std::int32_t lo, hi;  // lo > hi: one of the direction words
        const char* what;
    };
    // p and r values are checked as typed and q, l and x after trimming, so a -p value of " 5000"
    // is bad while a -q value of " 4" is good.
    static constexpr Rule kRules[] = {
        {'p', false, 1, 65534, "a port from 1 to 65534"},
        {'r', false, 1, 0, "one of tu, t and u"},
        {'q', true, 0, 6, "a traffic class from 0 to 6"},
        {'l', true, 0, 20000, "a rate from 0 (no limit) to 20000 Mbit/s"},
        {'x', true, 1, std::numeric_limits<std::int32_t>::max() - 1, "a number of cycles from 1 up"},
    };
    std::vector<std::string> bad;
    for (const Rule& rule : kRules) {
        const SwitchValue v = FindValuedSwitch(args, rule.letter);
        if (!v.present) continue;
        const std::string name = std::string("-") + rule.letter;
        const std::string value(rule.trimmed ? Trimmed(v.value) : std::string_view(v.value));
        if (value.empty()) {
            bad.push_back(name + " needs a value: " + rule.what);
            continue;
        }
        std::int32_t n = 0;
        const std::string lower = LowerText(value);
        const bool good = rule.lo > rule.hi ? (lower == "tu" || lower == "t" || lower == "u")
                                            : InRange(value, rule.lo, rule.hi, n);
        if (!good) bad.push_back(name + ": \"" + v.value + "\" is not " + rule.what);
    }
    return bad;
}

bool ParseStartParams(const ArgList& args, StartParams& out) {
    // out is reset first, so a failed call leaves defaults and nothing from an earlier parse leaks
    // through.
    out = StartParams{};
    const SwitchValue host = FindValuedSwitch(args, 'c');
    if (host.value.empty()) return false;
    out.Host = host.value;

    std::int32_t n = 0;
    // The port is kept as the parsed number's text, so +5000 is stored as 5000; a bad or missing
    // port leaves the default.
    if (InRange(FindValuedSwitch(args, 'p').value, 1, 65534, n)) out.Port = std::to_string(n);

    // Only t and u change Proto; tu, a bad word or no -r leaves the default.
    const std::string proto = LowerText(FindValuedSwitch(args, 'r').value);
    if (proto == "t")
        out.Proto = 1;
    else if (proto == "u")
        out.Proto = 2;

    if (InRange(Trimmed(FindValuedSwitch(args, 'q').value), 0, 6, n)) out.QoS = n;
    // Unlike BadSwitchValues, -l here takes only 1..20000, so 0 leaves RateLimit at its default.
    if (InRange(Trimmed(FindValuedSwitch(args, 'l').value), 1, 20000, n)) out.RateLimit = n;
    out.Stress = HasFlagSwitch(args, 's');
    out.ConsoleMode = HasFlagSwitch(args, 'w');
    if (InRange(Trimmed(FindValuedSwitch(args, 'x').value), 1, std::numeric_limits<std::int32_t>::max() - 1,
                n))
        out.Cycles = n;
    return true;
}

}  // namespace kv
