// KorvelantClient with its home on a disk that fills (a small tmpfs where the test may mount one): what
// it keeps and what it says, in the window and in console mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "support/client_home.h"
#include "support/server_peer.h"
#include "support/small_disk.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A home on the small disk.
struct DiskHome {
    SmallDisk disk;
    fs::path share() const { return disk.path() / ".local/share"; }
    fs::path data() const { return share() / "Korvelant"; }
    std::map<std::string, std::string> env() const {
        return {{"HOME", disk.path().string()}, {"XDG_DATA_HOME", share().string()}};
    }
};

// The window closes on a full disk: the settings and the window's place saved before stay whole, the
// log and standard error say what was not saved and why, and the exit code says it failed.
TEST(ClientFullDisk, ClosingTheWindowOnAFullDiskKeepsTheSavedFiles) {
    DiskHome home;
    if (!home.disk.mounted()) GTEST_SKIP() << "no small disk can be mounted here";
    auto env = home.env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["KV_CLIENT_WINDOW_TRACE"] = "1";
    {
        ChildProcess first(ClientProgram(), {}, env);
        ASSERT_TRUE(first.WaitForLine("shown Korvelant Client", 30s)) << Joined(first.Lines());
        first.Signal(SIGTERM);
        ASSERT_EQ(first.Wait(30s), 0) << Joined(first.Lines());
    }
    const std::string settings = ReadAll(home.data() / "client_opt.txt");
    const std::string frame = ReadAll(home.data() / "client_window.ini");
    ASSERT_FALSE(settings.empty());
    ASSERT_FALSE(frame.empty());

    ChildProcess client(ClientProgram(), {}, env);
    ASSERT_TRUE(client.WaitForLine("shown Korvelant Client", 30s)) << Joined(client.Lines());
    home.disk.Fill();
    client.Signal(SIGTERM);
    // The window stays up with what was not saved until the user confirms; a second SIGTERM does.
    ASSERT_TRUE(client.WaitForLine("message The settings were not saved.", 30s)) << Joined(client.Lines());
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(30s), 1) << Joined(client.Lines());
    home.disk.Free();
    const std::string cause = ": No space left on device";
    const std::string opt = (home.data() / "client_opt.txt").string();
    const std::string ini = (home.data() / "client_window.ini").string();
    EXPECT_EQ(client.CountLines("log The settings were not saved: Cannot write " + opt + cause), 1u)
        << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("log The window's place was not saved: Cannot write " + ini + cause), 1u)
        << Joined(client.Lines());
    EXPECT_EQ(ReadAll(home.data() / "client_opt.txt"), settings);
    EXPECT_EQ(ReadAll(home.data() / "client_window.ini"), frame);
    for (const auto& e : fs::directory_iterator(home.data()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A cycle the full disk cannot take: its result comes first, then the write error with its cause, and
// the run says it failed.
TEST(ClientFullDisk, ConsoleShowsTheCycleThenWhyItWasNotStored) {
    ServerOptions options;
    options.debug = false;
    ServerProcess server(options);
    ASSERT_TRUE(server.listening());
    DiskHome home;
    if (!home.disk.mounted()) GTEST_SKIP() << "no small disk can be mounted here";
    fs::create_directories(home.data());
    home.disk.Fill();
    ChildProcess client(ClientProgram(),
                        {"-c", "127.0.0.1", "-p", std::to_string(server.port()), "-w", "-x", "1", "-r", "t"},
                        home.env());
    const auto code = client.Wait(120s);
    home.disk.Free();
    ASSERT_TRUE(code.has_value()) << Joined(client.Lines());
    EXPECT_EQ(*code, 4) << Joined(client.Lines());
    const auto lines = client.Lines();
    std::size_t result = lines.size(), error = lines.size(), performed = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Round-trip time:") != std::string::npos) result = i;
        if (lines[i].find("Database write error: ") != std::string::npos) error = i;
        if (lines[i].find("Performed 1 test cycles.") != std::string::npos) performed = i;
    }
    ASSERT_LT(result, lines.size()) << Joined(lines);
    ASSERT_LT(error, lines.size()) << Joined(lines);
    EXPECT_LT(result, error) << Joined(lines);
    EXPECT_LT(error, performed) << Joined(lines);
    EXPECT_NE(lines[error].find(": No space left on device"), std::string::npos) << lines[error];
}

}  // namespace
}  // namespace kv::test
