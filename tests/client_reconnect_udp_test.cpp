// A console client whose session is renewed after several UDP cycles goes on measuring its UDP uploads:
// its burst counter runs on across sessions, and a new session's server takes the first burst whatever
// its number. Real KorvelantClient and KorvelantServer on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/client_home.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

const std::string kUdpUpLine = "UDP \xE2\x86\x91: ";

// The index of the first line from `from` on that contains `text` (bounded by the time-out), or nullopt.
std::optional<std::size_t> WaitForLineIndex(ChildProcess& p, const std::string& text,
                                            std::chrono::milliseconds timeout, std::size_t from) {
    if (!p.WaitForLine(text, timeout, from)) return std::nullopt;
    const auto lines = p.Lines();
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return i;
    return std::nullopt;
}

TEST(ClientReconnectUdp, ConsoleGoesOnMeasuringUdpUploadsAfterTheServerRestartsPastSixCycles) {
    constexpr int kBefore = 6;
    constexpr int kCycles = 8;
    auto server = std::make_unique<ServerProcess>(WithLimit(2, false));
    ASSERT_TRUE(server->listening());
    const std::uint16_t port = server->port();
    TempDir home("kvclient");
    const std::map<std::string, std::string> env{{"HOME", home.str()},
                                                 {"XDG_DATA_HOME", (home.path() / ".local/share").string()}};
    ChildProcess client(
        BinDir() + "/KorvelantClient",
        {"-c", "127.0.0.1", "-p", std::to_string(port), "-w", "-x", std::to_string(kCycles), "-r", "u"}, env);
    std::size_t next = 0;
    for (int cycle = 0; cycle < kBefore; ++cycle) {
        const auto at = WaitForLineIndex(client, kUdpUpLine, 60s, next);
        ASSERT_TRUE(at.has_value()) << "cycle " << cycle << "\n" << Joined(client.Lines());
        next = *at + 1;
    }
    // The session ends with the server; a new server on the same port serves the reconnected client.
    server.reset();
    ServerOptions again = WithLimit(2, false);
    again.port = port;
    server = std::make_unique<ServerProcess>(again);
    ASSERT_TRUE(server->listening());
    ASSERT_EQ(client.Wait(180s), 0) << Joined(client.Lines());
    const auto lines = client.Lines();
    EXPECT_EQ(lines.back(), "Performed " + std::to_string(kCycles) + " test cycles.") << Joined(lines);
    // Every cycle, those after the reconnection included, measured its upload: the server reported it.
    const std::regex upload(R"(UDP \xE2\x86\x91: ([0-9.,]+) .*Loss: ([0-9.]+)%)");
    int measured = 0, cycles = 0;
    for (const auto& line : lines) {
        std::smatch m;
        if (line.find(kUdpUpLine) != 0 || !std::regex_search(line, m, upload)) continue;
        ++cycles;
        if (std::stod(m[2].str()) < 100.0) ++measured;
    }
    EXPECT_EQ(cycles, kCycles) << Joined(lines);
    EXPECT_EQ(measured, kCycles) << Joined(lines);
    EXPECT_EQ(fs::file_size(home.path() / ".local/share/Korvelant/db.bin"), std::uintmax_t(kCycles) * 108u);
}

}  // namespace
}  // namespace kv::test
