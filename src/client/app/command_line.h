// The client's start-up switches: which server to test, how, and whether to run in console mode.
//
// Arguments are matched as given (the program's own path excluded). Letters and words match in any case.
// A valued switch takes the first argument that begins with "-" and its letter; its value is the rest of
// that argument (one ":" after the letter skipped) or, for a bare "-X", the next argument unless that
// begins with "-". Values that do not parse or lie out of range are ignored silently. Pure functions,
// callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol_constants.h"

namespace kv {

using ArgList = std::vector<std::string>;

struct StartParams {
    std::string Host;                                 // empty: no server named
    std::string Port = std::to_string(kDefaultPort);  // decimal text, 1..65534
    std::int32_t Proto = 0;                           // 0 TCP and UDP, 1 TCP only, 2 UDP only
    std::int32_t QoS = 0;                             // index of the traffic-class choice, 0..6
    std::int32_t RateLimit = 0;                       // Mbit/s, 0 = no limit
    bool Stress = false;
    bool ConsoleMode = false;
    std::int32_t Cycles = 10;  // console-mode cycle limit, 1..2147483646
};

// Fills `out` (defaults first, always). True when -c carries a non-empty host; only then are the other
// switches taken.
bool ParseStartParams(const ArgList& args, StartParams& out);

// Console mode's stricter reading of the same switches: one text per valued switch that is given
// without a value or with one ParseStartParams would ignore ("-p: \"70000\" is not a port from 1 to
// 65534"), in the order p, r, q, l, x. Empty when every value is good.
std::vector<std::string> BadSwitchValues(const ArgList& args);

// `debug` and `dump`: the bare word or "/" + word, any case ("-debug" does not count).
bool HasStartWord(const ArgList& args, std::string_view word);

// A flag switch: exactly "-" + letter, the letter in any case.
bool HasFlagSwitch(const ArgList& args, char letter);

// The first argument that begins with "-" and is none of the client's switches (a valued switch's
// letter with or without its value, or exactly a flag); nothing when every switch is known. Console
// mode refuses such a command line; the window ignores what it does not know.
std::optional<std::string> FirstUnknownSwitch(const ArgList& args);

struct SwitchValue {
    bool present = false;
    std::string value;
};
SwitchValue FindValuedSwitch(const ArgList& args, char letter);

// The arguments without the toolkit's own options (-platform NAME, -style=NAME, -reverse, ...), which
// the windowed build's toolkit consumes; removing them in both builds keeps "-platform x -p 5000"
// meaning port 5000 either way.
ArgList WithoutToolkitOptions(const ArgList& args);

// Whole decimal number with an optional sign that fits 32 bits; no blanks allowed.
bool ParseWholeNumber(std::string_view text, std::int32_t& out);

}  // namespace kv
