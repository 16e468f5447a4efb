// The build without windows: both programs refuse a window with the headless form and exit 2, the
// service and console mode work, and neither program loads a window toolkit library.
#include <gtest/gtest.h>

#include <fstream>

#include "support/server_peer.h"

namespace kv::test {
namespace {

// Each line gets its own newline, so a failure message shows a child's output one line per line;
// an empty vector gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Each child gets a HOME and an XDG_DATA_HOME inside a fresh temporary directory, so whatever the
// programs write there stays out of the real home. The data directory is that home's .local/share.
std::map<std::string, std::string> HomeEnv(const TempDir& home) {
    return {{"HOME", home.str()}, {"XDG_DATA_HOME", (home.path() / ".local/share").string()}};
}

// The libc flag keeps the window check from passing for nothing: an empty window list only means
// something if the maps file was read, and a libc line shows that it was.
struct Mapped {
    bool libc = false;                // the maps were read while the process ran
    std::vector<std::string> window;  // Qt's Gui, Widgets, Charts, OpenGL, X and EGL libraries
};

// Reads /proc/<pid>/maps. If the process has already exited, the stream fails at once, libc stays
// false, and the caller's check on it fails. A library mapped in several segments is pushed once
// per line. The tests only compare the list with an empty one.
Mapped MappedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    Mapped m;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/libc.so") != std::string::npos) m.libc = true;
        for (const char* lib :
             {"libQt6Gui", "libQt6Widgets", "libQt6Charts", "libQt6OpenGL", "libX11", "libEGL"}) {
            // A substring match, so versioned file names such as a .so.6 suffix are caught too.
            if (line.find(lib) != std::string::npos) m.window.push_back(line);
        }
    }
    return m;
}

TEST(NoWindows, AskingForAWindowShowsTheHeadlessFormAndExits2) {
    const std::string p = std::to_string(FreePort());  // never listened on
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* says;
        const char* form;
    } cases[] = {
        {"KorvelantServer", {}, "KorvelantServer: this build has no windows", "KorvelantServer PORT service"},
        {"KorvelantServer",
         {p},
         "KorvelantServer: this build has no windows",
         "KorvelantServer PORT service"},
        {"KorvelantClient", {}, "KorvelantClient: this build has no windows", "KorvelantClient -c HOST -w"},
        {"KorvelantClient",
         {"-c", "127.0.0.1", "-p", p},
         "KorvelantClient: this build has no windows",
         "KorvelantClient -c HOST -w"},
        {"KorvelantClient",
         {"debug"},
         "KorvelantClient: this build has no windows",
         "KorvelantClient -c HOST -w"},
    };
    // Each case gets its own home and must exit with code 2 within 20 s. The line checks run after
    // the exit, so their 1 s wait only covers output already gathered.
    for (const auto& c : cases) {
        std::string name = c.program;
        // Each argument is quoted, so the trace tells the no-argument case apart from the others.
        for (const auto& a : c.args) name += " '" + a + "'";
        SCOPED_TRACE(name);
        TempDir home{"kvnowin"};
        ChildProcess program(BinDir() + "/" + c.program, c.args, HomeEnv(home));
        EXPECT_EQ(program.Wait(20s), 2) << Joined(program.Lines());
        EXPECT_TRUE(program.WaitForLine(c.says, 1s)) << Joined(program.Lines());
        EXPECT_TRUE(program.WaitForLine(c.form, 1s)) << Joined(program.Lines());
        // Neither line may appear: the refusal has to come before the server listens or the client
        // connects.
        EXPECT_EQ(program.CountLines("Listening on port"), 0u) << Joined(program.Lines());
        EXPECT_EQ(program.CountLines("Connecting to"), 0u) << Joined(program.Lines());
    }
}

// Help and version need no window, so this build must print them and exit 0.
TEST(NoWindows, HelpAndVersionAnswerAsInTheFullBuild) {
    struct Case {
        const char* program;
        const char* sw;
        const char* says;
    } cases[] = {
        {"KorvelantServer", "--version", "KorvelantServer 1.0.0"},
        {"KorvelantClient", "-V", "KorvelantClient 1.0.0"},
        {"KorvelantServer", "-h", "KorvelantServer PORT service [debug] maxcli<N>"},
        {"KorvelantClient", "--help", "Usage: KorvelantClient [-c HOST [-p PORT]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.sw);
        TempDir home{"kvnowin"};
        ChildProcess program(BinDir() + "/" + c.program, {c.sw}, HomeEnv(home));
        EXPECT_EQ(program.Wait(20s), 0) << Joined(program.Lines());
        EXPECT_TRUE(program.WaitForLine(c.says, 1s)) << Joined(program.Lines());
    }
}

// Both processes are sampled while they run. The server is sampled once it listens, and the client
// once it prints "Connecting to", because after exit its maps file is gone and libc would read
// false.
TEST(NoWindows, ServiceAndConsoleClientRunWithoutTheWindowToolkit) {
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << Joined(server.process().Lines());
    const Mapped served = MappedLibraries(server.process().pid());
    EXPECT_TRUE(served.libc);
    EXPECT_EQ(served.window, std::vector<std::string>{});

    TempDir home{"kvnowin"};
    ChildProcess client(BinDir() + "/KorvelantClient",
                        {"-c", "127.0.0.1", "-p", std::to_string(server.port()), "-w", "-x", "1", "-r", "t"},
                        HomeEnv(home));
    ASSERT_TRUE(client.WaitForLine("Connecting to", 30s)) << Joined(client.Lines());
    const Mapped testing = MappedLibraries(client.pid());
    EXPECT_TRUE(testing.libc);
    EXPECT_EQ(testing.window, std::vector<std::string>{});
    // After the sample, the client must still finish its one cycle and exit 0 within 120 s.
    EXPECT_EQ(client.Wait(120s), 0) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("Performed 1 test cycles."), 1u) << Joined(client.Lines());
}

}  // namespace
}  // namespace kv::test
