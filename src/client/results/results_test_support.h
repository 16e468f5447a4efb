// Helpers of the results tests: a temporary folder, the one Qt application object, a bounded wait that
// runs queued calls, and hex fixtures.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "results_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs queued calls until pred holds or maxMs passed; returns pred().
inline bool WaitFor(const std::function<bool()>& pred, int maxMs = 10'000) {
    App();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!pred() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QCoreApplication::processEvents();
    return pred();
}

class TempDir {
  public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "kv-results-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A fixture of hex lines; lines starting with '#' are comments.
inline std::string ReadHexFixture(const std::string& name) {
    std::ifstream in(std::string(KV_RESULTS_TESTDATA) + "/" + name);
    std::string line, hex;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') hex += line;
    return FromHex(hex);
}

inline std::string TestDataPath(const std::string& name) {
    return std::string(KV_RESULTS_TESTDATA) + "/" + name;
}

}  // namespace kv::test
