// The windowed client as a program (offscreen): a whole test cycle against the real server on loopback,
// closing during a cycle, and what closing saves. The window's trace (KV_CLIENT_WINDOW_TRACE) tells what
// it shows.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/client_home.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kCycleRun = 90s;  // generous: a cycle takes about 5 s, machines are shared

// Offscreen, and tracing what the window shows.
struct WindowHome : ClientHome {
    WindowHome() : ClientHome("kvwindow") {}
    std::map<std::string, std::string> env() const {
        auto vars = ClientHome::env();
        vars["QT_QPA_PLATFORM"] = "offscreen";
        vars["KV_CLIENT_WINDOW_TRACE"] = "1";
        return vars;
    }
    nlohmann::json Settings() const {
        std::ifstream in(data() / "client_opt.txt", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        return nlohmann::json::parse(text, nullptr, false);
    }
};

// Connect from the command line, one whole cycle, then the window closes while the next cycle runs.
TEST(ClientWindowProgram, RunsACycleAndClosesDuringTheNextOneSavingTheSettings) {
    ServerProcess server(WithLimit(4, false));
    ASSERT_TRUE(server.listening());
    WindowHome home;
    ChildProcess client(ClientProgram(), {"-c", "127.0.0.1", "-p", std::to_string(server.port())},
                        home.env());
    ASSERT_TRUE(client.WaitForLine("shown Korvelant Client", 30s)) << Joined(client.Lines());
    ASSERT_TRUE(client.WaitForLine("log Connected over", kCycleRun)) << Joined(client.Lines());
    ASSERT_TRUE(client.WaitForLine("cycle finished", kCycleRun)) << Joined(client.Lines());

    const auto asked = std::chrono::steady_clock::now();
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(30s), 0) << Joined(client.Lines());
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("closing during a cycle took %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, 10s);  // generous: the specified second, on a busy machine
    EXPECT_EQ(client.CountLines("closed"), 1u);

    const nlohmann::json saved = home.Settings();
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.size(), 37u);
    EXPECT_EQ(saved["lastIP"], "127.0.0.1");
    EXPECT_EQ(saved["port"], server.port());
    EXPECT_EQ(saved["recentIPs"], nlohmann::json::array({"127.0.0.1"}));
    EXPECT_TRUE(fs::exists(home.data() / "db.bin"));
    EXPECT_TRUE(fs::exists(home.data() / "client_window.ini"));
}

// The server stops dead (SIGSTOP) while the first cycle's upload runs: the client's transfer stalls on
// full buffers, and closing the window still ends it at once.
TEST(ClientWindowProgram, ClosesPromptlyWhileTheServerStalls) {
    ServerProcess server(WithLimit(4, false));
    ASSERT_TRUE(server.listening());
    WindowHome home;
    ChildProcess client(ClientProgram(), {"-c", "127.0.0.1", "-p", std::to_string(server.port())},
                        home.env());
    ASSERT_TRUE(client.WaitForLine("log Connected over", kCycleRun)) << Joined(client.Lines());
    server.process().Signal(SIGSTOP);
    const auto asked = std::chrono::steady_clock::now();
    client.Signal(SIGTERM);
    const auto code = client.Wait(30s);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    server.process().Signal(SIGCONT);
    EXPECT_EQ(code, 0) << Joined(client.Lines());
    std::printf("closing with the server stalled took %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, 10s);  // generous: the specified second, on a busy machine
    EXPECT_TRUE(fs::exists(home.data() / "client_opt.txt"));
}

// Stress mode runs on the window's 1 s timer: its first tick connects.
TEST(ClientWindowProgram, StressModeConnectsOnItsFirstTick) {
    ServerProcess server(WithLimit(4, false));
    ASSERT_TRUE(server.listening());
    WindowHome home;
    ChildProcess client(ClientProgram(), {"-c", "127.0.0.1", "-p", std::to_string(server.port()), "-s"},
                        home.env());
    ASSERT_TRUE(client.WaitForLine("shown Korvelant Client", 30s)) << Joined(client.Lines());
    EXPECT_TRUE(client.WaitForLine("log Connected over", kCycleRun)) << Joined(client.Lines());
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(30s), 0) << Joined(client.Lines());
}

TEST(ClientWindowProgram, APublicHostInTheHostBoxIsNotSaved) {
    WindowHome home;
    home.WriteSettings(R"({"lastIP":"jp4.public.korvelant.example","port":5000,"recentIPs":["192.0.2.1"]})");
    ChildProcess client(ClientProgram(), {}, home.env());
    ASSERT_TRUE(client.WaitForLine("shown Korvelant Client", 30s)) << Joined(client.Lines());
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(30s), 0) << Joined(client.Lines());
    const nlohmann::json saved = home.Settings();
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["lastIP"], "");
    EXPECT_EQ(saved["port"], 5000);
    EXPECT_EQ(saved["recentIPs"], nlohmann::json::array({"192.0.2.1"}));
}

// The settings file cannot be replaced (a folder holds its name): the failure is shown in the window's
// log and in a message box that keeps the window up until it is confirmed (here by a second SIGTERM),
// the other close steps still run and the program says it failed.
TEST(ClientWindowProgram, ASettingsWriteErrorIsShownAndClosingGoesOnToAFailedExit) {
    WindowHome home;
    fs::create_directories(home.data() / "client_opt.txt" / "blocked");
    ChildProcess client(ClientProgram(), {}, home.env());
    ASSERT_TRUE(client.WaitForLine("shown Korvelant Client", 30s)) << Joined(client.Lines());
    client.Signal(SIGTERM);
    ASSERT_TRUE(client.WaitForLine("message The settings were not saved.", 30s)) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("closed"), 0u) << "the window waits for the message to be read";
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(30s), 1) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("the settings were not saved"), 1u) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("log The settings were not saved"), 1u) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("closed"), 1u);
    EXPECT_TRUE(fs::exists(home.data() / "client_window.ini"));
}

// A first run has no zone saved: the window chooses the default zone, not the first of the list.
TEST(ClientWindowProgram, AFirstRunSavesTheDefaultTimeZone) {
    WindowHome home;
    ChildProcess client(ClientProgram(), {}, home.env());
    ASSERT_TRUE(client.WaitForLine("shown Korvelant Client", 30s)) << Joined(client.Lines());
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(30s), 0) << Joined(client.Lines());
    const nlohmann::json saved = home.Settings();
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["selTimeZone"].get<std::string>().rfind("America/New York (UTC", 0), 0u)
        << saved["selTimeZone"];
}

}  // namespace
}  // namespace kv::test
