// KorvelantClient in console mode with a scheduled run to its own server and port, against the real
// server on loopback: once the run is over, the console's own session must go on measuring, UDP uploads
// included. The run starts during the console's own cycles and, on the program's sped-up run clock
// (KV_TEST_TASK_SPEEDUP), its minute passes in two or three seconds. How many own cycles come first
// depends on the machine's speed here; console_task_resume_test moves the scheduler's clock to exact
// counts of them (the burst numbers that run on across sessions).
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "support/client_home.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// The local time of day `ahead` from now, as the task list holds it.
std::string TimeOfDayIn(std::chrono::seconds ahead) {
    const std::time_t at = std::time(nullptr) + ahead.count();
    std::tm local{};
    localtime_r(&at, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S.000", &local);
    return text;
}

std::size_t CountFrom(const std::vector<std::string>& lines, std::size_t from, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].find(text) != std::string::npos;
    return n;
}

std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return i;
    return lines.size();
}

TEST(ConsoleTask, OwnSessionGoesOnAfterARunOnItsOwnServer) {
    ServerOptions options;
    options.debug = false;
    ServerProcess server(options);
    ASSERT_TRUE(server.listening());
    const ClientHome home("kvconsoletask");
    const fs::path data = home.data();
    fs::create_directories(data);
    // A one-minute TCP-only run, 8 s from now: time for an own cycle (TCP and UDP) first.
    std::ofstream(data / "tasks_v2.txt")
        << R"({"tasks":[["Own server","127.0.0.1",")" << TimeOfDayIn(std::chrono::seconds{8})
        << R"(",-1,1,[true,true,true,true,true,true,true],0,1,-1,false,100,)" << server.port() << "]]}";
    auto env = home.env();
    env["KV_TEST_TASK_SPEEDUP"] = "30";  // the run's minute lasts two seconds
    ChildProcess client(ClientProgram(),
                        {"-c", "127.0.0.1", "-p", std::to_string(server.port()), "-w", "-x", "1000"}, env);
    ASSERT_TRUE(client.WaitForLine("Starting task \"Own server\"", 60s)) << Joined(client.Lines());
    ASSERT_TRUE(client.WaitForLine("Task \"Own server\" finished.", 60s)) << Joined(client.Lines());
    const auto atStart = client.Lines();
    const std::size_t started = IndexOf(atStart, "Starting task");
    const std::size_t ownBefore =
        CountFrom(atStart, 0, "Round-trip time") - CountFrom(atStart, started, "Round-trip time");
    // Two whole cycles of the resumed session (each prints its round trip last), counted from its
    // connection.
    const std::size_t over = IndexOf(atStart, "finished.");
    const auto connected = client.WaitForLine("Connected over", 30s, over);
    ASSERT_TRUE(connected) << Joined(client.Lines());
    const std::size_t resumedAt =
        IndexOf(client.Lines(), *connected) > over ? IndexOf(client.Lines(), *connected) : over;
    bool resumed = false;
    for (int i = 0; i < 10 && !resumed; ++i) {
        const auto from = client.Lines().size();
        if (!client.WaitForLine("Round-trip time", 60s, from)) break;
        resumed = CountFrom(client.Lines(), resumedAt, "Round-trip time") >= 2;
    }
    EXPECT_TRUE(resumed) << Joined(client.Lines());
    // The server measured the resumed session's UDP uploads.
    const auto lines = client.Lines();
    for (std::size_t i = resumedAt; i < lines.size(); ++i) {
        if (lines[i].find("UDP \u2191") != std::string::npos) {
            EXPECT_EQ(lines[i].find("Loss: 100"), std::string::npos) << Joined(lines);
        }
    }
    std::printf("own cycles before the run: %zu\n", ownBefore);
    client.Signal(SIGINT);
    EXPECT_EQ(client.Wait(10s), 130) << Joined(client.Lines());
}

}  // namespace
}  // namespace kv::test
