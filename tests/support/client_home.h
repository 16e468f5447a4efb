// KorvelantClient run by a test: its own home (HOME and XDG_DATA_HOME inside a fresh folder, where it
// keeps its settings and results), the program's path, and what it printed as one text for a message.
// Header-only.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/server_peer.h"

namespace kv::test {

struct ClientHome {
    explicit ClientHome(const std::string& prefix = "kvclient") : dir(prefix) {}

    std::filesystem::path share() const { return dir.path() / ".local/share"; }
    std::filesystem::path data() const { return share() / "Korvelant"; }
    std::map<std::string, std::string> env() const {
        return {{"HOME", dir.str()}, {"XDG_DATA_HOME", share().string()}};
    }
    void WriteSettings(const std::string& json) const {
        std::filesystem::create_directories(data());
        std::ofstream(data() / "client_opt.txt", std::ios::binary) << json;
    }

    TempDir dir;
};

inline std::string ClientProgram() {
    return BinDir() + "/KorvelantClient";
}

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace kv::test
