// KorvelantClient's stored round trip against what the server's side of the wire saw, with the client
// running freely and with the whole client process stopped from just before each pong is sent until
// kHold after it: a figure taken when the client got round to the pong would be kHold too long.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "support/ping_server.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Returns once the child has stopped (or ended); the report is left for whoever waits for the child.
void WaitStopped(pid_t pid) {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
}

// The round trips (ms) of the cycles in a results file.
std::vector<float> StoredRoundTrips(const fs::path& db) {
    std::ifstream in(db, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t kRecord = 108, kRoundTrip = 64;  // TPData at 24, RoundTrip at 40 within it
    std::vector<float> out;
    for (std::size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
        float ms = 0;
        std::memcpy(&ms, bytes.data() + at + kRoundTrip, sizeof ms);
        out.push_back(ms);
    }
    return out;
}

struct StopCase {
    const char* name;
    bool stopAtPong;
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class ClientRoundTrip : public ::testing::TestWithParam<StopCase> {};

TEST_P(ClientRoundTrip, IsTheWiresWhetherOrNotTheClientRunsWhenThePongArrives) {
    PingServer server;
    TempDir home("kvrtt");
    const fs::path data = home.path() / ".local/share/Korvelant";
    fs::create_directories(data);
    // Small custom TCP legs: the cycle is mostly its pings.
    std::ofstream(data / "client_opt.txt")
        << R"({"tCPAuto": false, "tCPUnitsIndex": 1, "tCPChunkSize": 100})";
    ChildProcess client(BinDir() + "/KorvelantClient",
                        {"-c", "127.0.0.1", "-p", std::to_string(server.port()), "-w", "-x", "1", "-r", "t"},
                        {{"HOME", home.str()}, {"XDG_DATA_HOME", (home.path() / ".local/share").string()}});
    if (GetParam().stopAtPong) {
        const pid_t pid = client.pid();
        server.setHold(PongHold{[pid] {
                                    ::kill(pid, SIGSTOP);
                                    WaitStopped(pid);
                                },
                                [pid] {
                                    std::this_thread::sleep_for(PingServer::kHold);  // stopped: the point
                                    ::kill(pid, SIGCONT);
                                }});
    }
    ASSERT_EQ(client.Wait(60s), 0);
    const auto stored = StoredRoundTrips(data / "db.bin");
    ASSERT_EQ(stored.size(), 1u);
    const auto brackets = server.brackets();
    // The stored cycle's three pings come first; the next cycle may begin before the client ends.
    ASSERT_GE(brackets.size(), 3u);
    double low = 1e9, high = 1e9;
    for (const auto& b : std::span(brackets).first(3)) {
        ASSERT_TRUE(b.kernelStamp);
        low = std::min(low, TicksMs(b.low));
        high = std::min(high, TicksMs(b.high));
    }
    // Half the hold is room for a kernel that delivers late on a busy machine, never for the fault.
    const double room = std::chrono::duration<double, std::milli>(PingServer::kHold).count() / 2;
    EXPECT_GE(stored[0], low - 0.01);
    EXPECT_LE(stored[0], high + room);
}

INSTANTIATE_TEST_SUITE_P(Client, ClientRoundTrip,
                         ::testing::Values(StopCase{"Running", false}, StopCase{"StoppedAtEachPong", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
