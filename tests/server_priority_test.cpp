// The scheduling the service instance runs at, whoever launched it: the window, as users start it, raises
// its own main thread, and every thread a process makes inherits its maker's policy.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/require_tool.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// The scheduling policy of each thread of a process (field 41 of its stat), by thread id.
std::map<pid_t, int> PoliciesOf(pid_t pid) {
    std::map<pid_t, int> policies;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int i = 3; fields >> field; ++i) {
            if (i == 41) {
                policies[static_cast<pid_t>(std::stol(task.path().filename().string()))] = std::stoi(field);
                break;
            }
        }
    }
    return policies;
}

TEST(ServicePriority, TheServiceRunsAtNormalSchedulingWhateverItsLauncherRunsAt) {
    KV_SKIP_WITHOUT(fs::exists("/usr/bin/chrt"), "chrt (util-linux) is not installed");
    // A copy of our own, so the window's ending of running copies reaches no other test's processes.
    TempDir dir("kvpriority");
    fs::create_directories(dir.path() / "bin");
    const std::string exe = (dir.path() / "bin" / "KorvelantServer").string();
    fs::copy_file(BinDir() + "/KorvelantServer", exe);
    fs::permissions(exe, fs::perms::owner_all);
    std::uint16_t port = 0;
    do port = FreePort();
    while (port > 65500);
    const fs::path folder = dir.path() / "home" / "data" / "Korvelant";
    fs::create_directories(folder);
    std::ofstream(folder / "server_opt.txt", std::ios::binary)
        << "\xEF\xBB\xBF{\"port\":" << port << ",\"noSleep\":false,\"maxClients\":5}";
    // The batch policy stands in for the real-time one the window asks for where it may (as root):
    // anyone may set it, and every thread would inherit it just the same.
    ChildProcess visible("/usr/bin/chrt", {"-b", "0", exe},
                         {{"HOME", (dir.path() / "home").string()},
                          {"XDG_DATA_HOME", (dir.path() / "home" / "data").string()},
                          {"QT_QPA_PLATFORM", "offscreen"},
                          {"KV_SERVER_GUI_TRACE", "1"},
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    const auto launched = visible.WaitForLine("service ", 30s);
    ASSERT_TRUE(launched && launched->starts_with("service "));
    const pid_t service = static_cast<pid_t>(std::stol(launched->substr(8)));
    ASSERT_GT(service, 0);
    ASSERT_TRUE(visible.WaitForLine("log Listening on port " + std::to_string(port), 30s));
    // The launcher keeps the batch policy, or has raised itself to a real-time one where it may.
    const auto launcher = PoliciesOf(visible.pid());
    ASSERT_FALSE(launcher.empty());
    EXPECT_NE(launcher.at(visible.pid()), SCHED_OTHER);

    // Its listeners, heartbeat and watchdog, and the threads of a client being served.
    TestClient client("127.0.0.1", port, 0x5301);
    ASSERT_TRUE(client.Handshake());
    ASSERT_TRUE(client.Ping());
    const auto policies = PoliciesOf(service);
    EXPECT_GE(policies.size(), 4u);
    for (const auto& [tid, policy] : policies) EXPECT_EQ(policy, SCHED_OTHER) << "thread " << tid;

    visible.Signal(SIGTERM);
    EXPECT_TRUE(visible.Wait(10s).has_value());
    // The service ends itself once its launcher is gone; make sure of it all the same.
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(service) + "/exe", ec) == exe) ::kill(service, SIGKILL);
}

}  // namespace
}  // namespace kv::test
