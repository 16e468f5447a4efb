// KorvelantClient meeting its own files damaged: a results file whose records are partly unreadable and
// a settings file with bytes that are not UTF-8, a value of the wrong type, or no JSON at all. Nothing
// the user had is destroyed, what can be read is used, and the program says what it set aside.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/bytes.h"
#include "support/client_home.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRec = 108;
constexpr int kRecords = 1000;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// With the data folder made, for the damaged files the test puts there.
struct Home : ClientHome {
    Home() : ClientHome("kvdamaged") { fs::create_directories(data()); }
};

ByteSpan Bytes(std::string& s) {
    return ByteSpan(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
}

// Records of host 0, one a minute ending an hour ago, told apart by their TCP upload (i + 1).
std::string Fixture() {
    const double now = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;  // days since 1899-12-30
    std::string bytes(kRecords * kRec, '\0');
    for (int i = 0; i < kRecords; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * kRec;
        const double stamp = now - 1.0 / 24 - (kRecords - i) / 1440.0;
        PutLE(Bytes(bytes), at, std::int32_t{108});
        PutLE(Bytes(bytes), at + 8, stamp);
        PutLE(Bytes(bytes), at + 16, std::uint8_t{1});
        PutLE(Bytes(bytes), at + 24, static_cast<double>(i + 1));
        PutLE(Bytes(bytes), at + 100, stamp);
    }
    return bytes;
}

// The TCP uploads of the records a query reads: the chain of lengths from the start, to the first one no
// reader takes.
std::vector<double> ReadableUploads(std::string bytes) {
    std::vector<double> out;
    const ConstByteSpan all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    for (std::size_t pos = 0; bytes.size() - pos >= 4;) {
        const auto len = GetLE<std::int32_t>(all, pos);
        if (len < 4 || len > 108'000'000 || bytes.size() - pos < static_cast<std::size_t>(len)) break;
        if (len >= 32) out.push_back(GetLE<double>(all, pos + 24));
        pos += static_cast<std::size_t>(len);
    }
    return out;
}

std::vector<fs::path> SideFiles(const Home& home) {
    std::vector<fs::path> out;
    for (const auto& f : fs::directory_iterator(home.data()))
        if (f.path().filename().string().starts_with("db.bin.damaged-")) out.push_back(f.path());
    return out;
}

// Damage a query stops at, once near the start (where the old repair cut the file to two records) and
// once in the middle of a file whose size still looks whole: the next cycle must land where the report
// finds it, with every readable record before it.
TEST(DamagedFiles, ResultsFileIsRepairedAndTheNextCycleIsFound) {
    ServerOptions options;
    options.debug = false;
    ServerProcess server(options);
    ASSERT_TRUE(server.listening());
    struct Case {
        const char* name;
        int record;  // from 0: the record whose length is zeroed
    } cases[] = {{"record 2", 1}, {"record 501 of an aligned file", 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        std::string bytes = Fixture();
        PutLE(Bytes(bytes), static_cast<std::size_t>(c.record) * kRec, std::int32_t{0});
        WriteFile(home.data() / "db.bin", bytes);
        WriteFile(home.data() / "dbindex.bin",
                  "\xEF\xBB\xBF"
                  "127.0.0.1\n");
        ChildProcess client(
            ClientProgram(),
            {"-c", "127.0.0.1", "-p", std::to_string(server.port()), "-w", "-x", "1", "-r", "t"}, home.env());
        const auto code = client.Wait(120s);
        ASSERT_TRUE(code.has_value()) << Joined(client.Lines());
        EXPECT_EQ(*code, 0) << Joined(client.Lines());
        EXPECT_EQ(client.CountLines("Database repaired: 1 damaged record (108 bytes) set aside in " +
                                    (home.data() / "db.bin.damaged-").string()),
                  1u)
            << Joined(client.Lines());

        const auto uploads = ReadableUploads(ReadFile(home.data() / "db.bin"));
        ASSERT_EQ(uploads.size(), static_cast<std::size_t>(kRecords)) << Joined(client.Lines());
        std::size_t k = 0;
        for (int i = 0; i < kRecords; ++i)
            if (i != c.record) {
                EXPECT_EQ(uploads[k++], i + 1);
            }
        EXPECT_GT(uploads[k], 0);  // the cycle just measured, after all the others
        const auto sides = SideFiles(home);
        ASSERT_EQ(sides.size(), 1u);
        EXPECT_EQ(ReadFile(sides[0]), bytes.substr(static_cast<std::size_t>(c.record) * kRec, kRec));
        EXPECT_EQ(ReadFile(home.data() / "dbindex.bin"),
                  "\xEF\xBB\xBF"
                  "127.0.0.1\n");
    }
}

// The console never saves its settings, so losing them shows in how it runs: with "reconn" false a
// refused connection ends the run instead of being retried for ever.
TEST(DamagedFiles, SettingsFileKeepsWhatCanBeReadAndTheOriginal) {
    struct Case {
        const char* name;
        std::string text;
        const char* says;
        bool reconnects;  // the defaults were used
    } cases[] = {
        {"bad UTF-8 in a host", "\xEF\xBB\xBF{\"lastIP\":\"h\xFFst\",\"recentIPs\":[\"a\"],\"reconn\":false}",
         "lastIP (not valid UTF-8) dropped", false},
        {"a wrong type in one field", "{\"port\":\"5000\",\"reconn\":false}",
         "port (not a whole number) dropped", false},
        {"not JSON", "reconn=false\n", "unreadable (not a JSON object)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        const fs::path path = home.data() / "client_opt.txt";
        WriteFile(path, c.text);
        ChildProcess client(ClientProgram(),
                            {"-c", "127.0.0.1", "-p", std::to_string(FreePort()), "-w", "-x", "1"},
                            home.env());
        ASSERT_TRUE(client.WaitForLine(c.says, 20s)) << Joined(client.Lines());
        if (c.reconnects) {
            ASSERT_TRUE(client.WaitForLine("Error: Connection refused", 20s)) << Joined(client.Lines());
            client.Signal(SIGINT);
            EXPECT_EQ(client.Wait(10s), 130) << Joined(client.Lines());
        } else {
            EXPECT_EQ(client.Wait(30s), 1) << Joined(client.Lines());
        }
        // Said on standard error and in the run's own output.
        EXPECT_EQ(client.CountLines(c.says), 2u) << Joined(client.Lines());
        EXPECT_EQ(client.CountLines("KorvelantClient: Settings"), 1u) << Joined(client.Lines());
        EXPECT_EQ(ReadFile(path.string() + ".broken"), c.text);
        EXPECT_EQ(fs::exists(path), !c.reconnects);
        if (!c.reconnects) {
            EXPECT_EQ(ReadFile(path), c.text);  // console mode writes no settings
        }
    }
}

}  // namespace
}  // namespace kv::test
