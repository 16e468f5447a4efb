// The words of the server's command line and the argument list the visible instance gives the service
// instance. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Whether one of the arguments after the program name is exactly `word`, ignoring ASCII case. An
// argument with a prefix ("-service", "/debug") or a suffix does not count.
bool HasBareWord(const std::vector<std::string>& argv, std::string_view word);
std::vector<std::string> ArgumentList(int argc, char** argv);

// {port, "service", ["debug",] "maxcli" + limit}: for port 32500, limit 5 and no debug
// {"32500", "service", "maxcli5"}.
std::vector<std::string> BuildServiceArguments(std::uint16_t port, std::int32_t clientLimit, bool debug);

}  // namespace kv
