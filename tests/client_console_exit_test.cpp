// How KorvelantClient's console mode ends and what it says on the way: switches with bad values or no
// host, cycles the database could not take, connection attempts that fail while it reconnects, and a
// data folder someone else could write into.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/client_home.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

TEST(ConsoleExit, BadSwitchValueIsAnErrorNamingTheSwitch) {
    const std::uint16_t port = FreePort();  // never reached: the program ends before connecting
    const std::string p = std::to_string(port);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"-c", "127.0.0.1", "-w", "-p", "41000x"}, "-p: \"41000x\""},
        {{"-c", "127.0.0.1", "-w", "-p", "70000"}, "-p: \"70000\""},
        {{"-c", "127.0.0.1", "-w", "-p", p, "-l", "1e12"}, "-l: \"1e12\""},
        {{"-c", "127.0.0.1", "-w", "-p", p, "-x", "-1"}, "-x needs a value"},
        {{"-c", "127.0.0.1", "-w", "-p", p, "-q", "99"}, "-q: \"99\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        ClientHome home;
        ChildProcess client(ClientProgram(), c.args, home.env());
        EXPECT_EQ(client.Wait(10s), 2) << Joined(client.Lines());
        EXPECT_TRUE(client.WaitForLine(c.says, 1s)) << Joined(client.Lines());
        EXPECT_EQ(client.CountLines("Connecting to"), 0u) << Joined(client.Lines());
    }
}

// The variables that tell the toolkit where to show a window, gone for the life of the object.
class NoDisplay {
  public:
    NoDisplay() {
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
            ::unsetenv(name);
        }
    }
    ~NoDisplay() {
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    NoDisplay(const NoDisplay&) = delete;
    NoDisplay& operator=(const NoDisplay&) = delete;

  private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

// Console mode without a host to test is an error a script can see, not a window, even where no window
// can open.
TEST(ConsoleExit, ConsoleSwitchWithoutAHostIsAnError) {
    const NoDisplay noDisplay;
    const std::vector<std::string> cases[] = {
        {"-w", "-x", "1"}, {"-c", "-w"}, {"-c", "", "-w"}, {"-w", "-p", std::to_string(FreePort())}};
    for (const auto& args : cases) {
        std::string name;
        for (const auto& a : args) name += "'" + a + "' ";
        SCOPED_TRACE(name);
        ClientHome home;
        ChildProcess client(ClientProgram(), args, home.env());
        const auto code = client.Wait(20s);
        ASSERT_TRUE(code.has_value()) << Joined(client.Lines());
        EXPECT_EQ(*code, 2) << Joined(client.Lines());
        EXPECT_EQ(client.CountLines("KorvelantClient: console mode needs a host."), 1u)
            << Joined(client.Lines());
        EXPECT_EQ(client.CountLines("Connecting to"), 0u) << Joined(client.Lines());
    }
}

// Console mode is for machines without a display: a whole cycle runs and ends with 0 with none of the
// toolkit's display variables set (the suite's offscreen platform among them).
TEST(ConsoleExit, ACycleRunsWithoutAnyDisplay) {
    ServerProcess server(WithLimit(2, false));
    ASSERT_TRUE(server.listening());
    const NoDisplay noDisplay;
    ClientHome home;
    ChildProcess client(ClientProgram(),
                        {"-c", "127.0.0.1", "-p", std::to_string(server.port()), "-w", "-x", "1", "-r", "t"},
                        home.env());
    const auto code = client.Wait(120s);
    ASSERT_TRUE(code.has_value()) << Joined(client.Lines());
    EXPECT_EQ(*code, 0) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("Performed 1 test cycles."), 1u) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("qt.qpa"), 0u) << Joined(client.Lines());
}

TEST(ConsoleExit, CyclesTheDatabaseCouldNotTakeAreShownAndMakeTheRunFail) {
    ServerOptions options;
    options.debug = false;
    ServerProcess server(options);
    ASSERT_TRUE(server.listening());
    struct Case {
        const char* name;
        std::function<void(const ClientHome&)> spoil;
    } cases[] = {
        {"db.bin a planted link",
         [](const ClientHome& h) {
             fs::create_directories(h.data());
             fs::create_symlink(h.dir.path() / "elsewhere", h.data() / "db.bin");
         }},
        {"a file where the data folder should be",
         [](const ClientHome& h) {
             fs::create_directories(h.share());
             std::ofstream(h.data()) << "not a folder";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientHome home;
        c.spoil(home);
        ChildProcess client(ClientProgram(),
                            {"-c", "127.0.0.1", "-p", std::to_string(server.port()), "-w", "-x", "2"},
                            home.env());
        const auto code = client.Wait(120s);
        ASSERT_TRUE(code.has_value()) << Joined(client.Lines());
        EXPECT_EQ(*code, 4) << Joined(client.Lines());
        EXPECT_EQ(client.CountLines("Database write error: "), 2u) << Joined(client.Lines());
        EXPECT_EQ(client.CountLines("Performed 2 test cycles."), 1u) << Joined(client.Lines());
        EXPECT_FALSE(fs::exists(home.dir.path() / "elsewhere"));
    }
}

TEST(ConsoleExit, EveryRefusedAttemptWhileReconnectingSaysWhy) {
    ClientHome home;  // defaults: reconnect automatically
    ChildProcess client(ClientProgram(), {"-c", "127.0.0.1", "-p", std::to_string(FreePort()), "-w"},
                        home.env());
    // Attempts follow each other every 3 s; two of them, each with its reason.
    for (std::size_t from = 0, seen = 0; seen < 2; ++seen) {
        ASSERT_TRUE(client.WaitForLine("Error: Connection refused", 20s, from)) << Joined(client.Lines());
        const auto lines = client.Lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].find("Error: Connection refused") != std::string::npos) {
                from = i + 1;
                break;
            }
    }
    EXPECT_GE(client.CountLines("Connecting to 127.0.0.1:"), 2u) << Joined(client.Lines());
    client.Signal(SIGINT);
    EXPECT_EQ(client.Wait(5s), 130);
}

TEST(ConsoleExit, LinkLocalHostWithoutAKnownInterfaceSaysWhatIsMissing) {
    // Nothing is sent anywhere: the host is refused before any connection is opened.
    struct Case {
        const char* host;
        const char* says;
    } cases[] = {
        {"fe80::1", "Error: a link-local address needs its interface (fe80::1%eth0)"},
        {"fe80::1%nosuchif", "Error: unknown interface nosuchif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        ClientHome home;  // defaults: reconnect automatically, which cannot help here
        ChildProcess client(ClientProgram(),
                            {"-c", c.host, "-p", std::to_string(FreePort()), "-w", "-x", "1"}, home.env());
        EXPECT_EQ(client.Wait(20s), 1) << Joined(client.Lines());
        EXPECT_EQ(client.CountLines(c.says), 1u) << Joined(client.Lines());
        EXPECT_EQ(client.CountLines("Connection refused"), 0u) << Joined(client.Lines());
    }
}

// A data folder another user owns, or that everyone may write, may hold settings and tasks planted by
// someone else: the client reads nothing from it, says why and ends.
TEST(ConsoleExit, AnUntrustedDataFolderIsRefused) {
    struct Case {
        const char* what;
        uid_t owner;
        fs::perms mode;
        const char* says;
    };
    std::vector<Case> cases = {
        {"writable by all", ::geteuid(), fs::perms(0777), "may be written by every user"}};
    if (::geteuid() == 0)
        cases.push_back({"another user's", 65534, fs::perms(0755), "belongs to another user"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientHome home;
        // A task due every minute of every day, and settings pointing elsewhere.
        fs::create_directories(home.data());
        std::ofstream(home.data() / "tasks_v2.txt")
            << R"({"tasks":[["planted","127.0.0.1","00:00:00.000",-1,1440,[true,true,true,true,true,true,true],0,-1,-1,false,1,1]]})";
        home.WriteSettings(R"({"lastIP":"192.0.2.1"})");
        ASSERT_EQ(::chown(home.data().c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        fs::permissions(home.data(), c.mode);
        // Console form: the window's refusal is a dialog as well, which no test can answer.
        ChildProcess client(ClientProgram(), {"-c", "127.0.0.1", "-p", std::to_string(FreePort()), "-w"},
                            home.env());
        EXPECT_EQ(client.Wait(20s), 1) << Joined(client.Lines());
        EXPECT_EQ(client.CountLines(c.says), 1u) << Joined(client.Lines());
        EXPECT_EQ(client.CountLines("Connecting to"), 0u) << Joined(client.Lines());
        EXPECT_EQ(client.CountLines("planted"), 0u) << Joined(client.Lines());
        ASSERT_EQ(::chown(home.data().c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    }
}

}  // namespace
}  // namespace kv::test
