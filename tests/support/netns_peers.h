// The real programs on a NetnsLink (support/netns.h): the server's service instance in one namespace,
// the console client in the other with its results read back from its own db.bin, and iperf3 as the
// reference in the same run. Header-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/server_peer.h"
#include "support/temp_dir.h"

namespace kv::test {

constexpr std::uint16_t kNetnsPort = 32500;

// One stored cycle: the fields of a 108-byte db.bin record the path tests look at.
struct StoredCycle {
    double tcpUp = 0, tcpDown = 0, udpUp = 0, udpDown = 0;
    float jitterUp = 0, jitterDown = 0;  // RFC 3550 figures, ms
};

inline std::vector<StoredCycle> ReadCycles(const std::filesystem::path& db) {
    std::ifstream in(db, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<StoredCycle> cycles;
    constexpr std::size_t kRecord = 108;
    for (std::size_t off = 0; off + kRecord <= bytes.size(); off += kRecord) {
        StoredCycle c;
        const char* r = bytes.data() + off;
        std::memcpy(&c.tcpUp, r + 24, 8);
        std::memcpy(&c.tcpDown, r + 32, 8);
        std::memcpy(&c.udpUp, r + 40, 8);
        std::memcpy(&c.udpDown, r + 48, 8);
        std::memcpy(&c.jitterUp, r + 68, 4);
        std::memcpy(&c.jitterDown, r + 84, 4);
        cycles.push_back(c);
    }
    return cycles;
}

// KorvelantServer's service instance listening in namespace B of the link.
class NetnsServer {
  public:
    explicit NetnsServer(const NetnsLink& link) {
        process_ = link.Start(link.b(), BinDir() + "/KorvelantServer",
                              {std::to_string(kNetnsPort), "service", "maxcli4"},
                              {{"HOME", home_.str()}, {"XDG_DATA_HOME", (home_.path() / "data").string()}});
        listening_ = process_->WaitForLine("Listening on port", std::chrono::seconds(20)).has_value();
    }
    bool listening() const { return listening_; }

  private:
    TempDir home_{"kvnetns-srv"};
    std::unique_ptr<ChildProcess> process_;
    bool listening_ = false;
};

// Runs the console client in namespace A against the server at B for `cycles` cycles of `protocols`
// ("t", "u", "tu"), with `extra` switches, and returns the cycles it stored; nothing when it did not end
// in time.
inline std::optional<std::vector<StoredCycle>> RunNetnsClient(const NetnsLink& link, int cycles,
                                                              const std::string& protocols,
                                                              const std::vector<std::string>& extra = {}) {
    TempDir home("kvnetns-cli");
    std::vector<std::string> args{
        "-c", link.addressB(), "-p", std::to_string(kNetnsPort), "-w", "-x", std::to_string(cycles),
        "-r", protocols};
    args.insert(args.end(), extra.begin(), extra.end());
    auto client = link.Start(link.a(), BinDir() + "/KorvelantClient", args,
                             {{"HOME", home.str()}, {"XDG_DATA_HOME", (home.path() / "data").string()}});
    if (!client->Wait(std::chrono::seconds(60 + 20 * cycles))) return std::nullopt;
    return ReadCycles(home.path() / "data" / "Korvelant" / "db.bin");
}

// iperf3's TCP goodput in Mbit/s from A to B (or B to A with `reverse`) over `seconds`, after leaving out
// its first `omitSeconds` (slow start, which our figure leaves out as well); 0 on failure.
inline double Iperf3Mbit(const NetnsLink& link, bool reverse, int seconds, int omitSeconds = 0) {
    const std::string port = "5201";
    auto server = link.Start(link.b(), FindTool("iperf3"), {"-s", "-1", "-p", port, "--forceflush"});
    server->WaitForLine("Server listening", std::chrono::seconds(10));
    std::vector<std::string> args{"iperf3", "-c", link.addressB(),        "-p", port,
                                  "-J",     "-t", std::to_string(seconds)};
    if (omitSeconds > 0) args.insert(args.end(), {"-O", std::to_string(omitSeconds)});
    if (reverse) args.push_back("-R");
    const CommandResult r = link.Run(link.a(), args);
    server->Wait(std::chrono::seconds(10));
    try {
        return nlohmann::json::parse(r.output)["end"]["sum_received"]["bits_per_second"].get<double>() / 1e6;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace kv::test
