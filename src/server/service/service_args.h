// The command line of the service instance: `PORT service [debug] maxcli<N>`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kv {

struct ServiceArgs {
    std::uint16_t port = 0;
    std::int32_t clientLimit = 0;  // 0 without a maxcli argument: every client is refused
    bool debug = false;
    bool service = false;
};

// args excludes the program name. The port is the first argument, a whole number in 1..65535;
// anything else gives an error that says why. "debug" and "service" are bare words in any case;
// the client limit is read from the first argument after the port that contains "maxcli", from its
// seventh character on (a bad number or a negative one gives 0).
Result<ServiceArgs> ParseServiceArgs(const std::vector<std::string>& args);

}  // namespace kv
