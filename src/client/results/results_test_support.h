// Helpers of the results tests: file contents and hex fixtures. The Qt application object, the bounded
// wait for queued calls and temporary folders come from tests/support.
#pragma once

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

#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace kv::test {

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
