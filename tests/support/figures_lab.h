// A client and a server in two network namespaces on one veth link, for tests of the figures: the
// server runs in B, the client in console mode in A, and the truth is counted by nftables at each
// receiver and by the interface counters of the client's side. Header-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ticks.h"
#include "support/netns.h"
#include "support/server_peer.h"

namespace kv::test {

// The figures of one cycle as the console printed them (kbit/s, loss in percent).
struct CycleFigures {
    std::optional<double> tcpUp, tcpDown, udpUp, udpDown;
    std::optional<double> lossUp, lossDown;
};

// Every cycle result in the client's output, in order.
inline std::vector<CycleFigures> ParseCycles(const std::vector<std::string>& lines) {
    static const std::regex speed(
        R"(^(TCP|UDP) (\S+): ([0-9.,]+) kbit/s\(Avg: [^)]*\)(, Loss: ([0-9.]+)%)?)");
    std::vector<CycleFigures> cycles;
    for (const std::string& line : lines) {
        std::smatch m;
        if (!std::regex_search(line, m, speed)) continue;
        std::string number = m[3].str();
        std::erase(number, ',');
        const double value = std::stod(number);
        const bool up = m[2].str() == "\u2191";
        const bool tcp = m[1].str() == "TCP";
        if (tcp && up) cycles.emplace_back();
        if (cycles.empty()) cycles.emplace_back();
        CycleFigures& c = cycles.back();
        if (tcp) (up ? c.tcpUp : c.tcpDown) = value;
        if (!tcp) {
            (up ? c.udpUp : c.udpDown) = value;
            if (m[5].matched) (up ? c.lossUp : c.lossDown) = std::stod(m[5].str()) / 100;
        }
    }
    return cycles;
}

// Byte and packet counts of one interface, read from /proc of a process inside its namespace.
struct InterfaceCount {
    std::int64_t tick = 0;
    std::uint64_t rxBytes = 0, rxPackets = 0, txBytes = 0, txPackets = 0;
};

inline std::optional<InterfaceCount> ReadInterface(pid_t pidInside, const std::string& dev) {
    std::ifstream in("/proc/" + std::to_string(pidInside) + "/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != dev) continue;
        std::istringstream s(line.substr(colon + 1));
        InterfaceCount c;
        std::uint64_t skip;
        s >> c.rxBytes >> c.rxPackets >> skip >> skip >> skip >> skip >> skip >> skip >> c.txBytes >>
            c.txPackets;
        c.tick = GetTimerTicks();
        return c;
    }
    return std::nullopt;
}

class FiguresLab {
  public:
    static constexpr int kPort = 32500;

    explicit FiguresLab(NetnsLinkOptions options = {}) : link_(std::move(options)) {
        server_ = link_.Start(link_.b(), BinDir() + "/KorvelantServer",
                              {std::to_string(kPort), "service", "maxcli4"},
                              {{"HOME", serverHome_.str()}, {"XDG_DATA_HOME", serverHome_.str()}});
        listening_ = server_->WaitForLine("Listening on port", std::chrono::seconds(20)).has_value();
    }
    ~FiguresLab() {
        // Both programs end before the namespaces they run in go away.
        if (client_ && !client_->Wait(std::chrono::milliseconds(0))) {
            client_->Signal(SIGKILL);
            client_->Wait(std::chrono::seconds(5));
        }
        if (server_) {
            server_->Signal(SIGTERM);
            server_->Wait(std::chrono::seconds(5));
        }
    }

    NetnsLink& link() { return link_; }
    bool listening() const { return listening_; }

    // Settings of the client (JSON of its settings file); speeds in kbit/s unless they say otherwise.
    void ClientSettings(const std::string& json) { settings_ = json; }

    // Starts the client in console mode with these switches after -c and -p.
    ChildProcess& StartClient(const std::vector<std::string>& switches) {
        const std::filesystem::path data = clientHome_.path() / ".local/share/Korvelant";
        std::filesystem::create_directories(data);
        std::ofstream(data / "client_opt.txt", std::ios::binary) << settings_;
        std::vector<std::string> args{"-c", link_.addressB(), "-p", std::to_string(kPort), "-w"};
        args.insert(args.end(), switches.begin(), switches.end());
        client_ = link_.Start(link_.a(), BinDir() + "/KorvelantClient", args,
                              {{"HOME", clientHome_.str()},
                               {"XDG_DATA_HOME", (clientHome_.path() / ".local/share").string()},
                               {"LC_ALL", "C"},
                               {"QT_QPA_PLATFORM", "offscreen"}});
        return *client_;
    }
    // Waits for the client to end (bounded) and returns its cycles.
    std::vector<CycleFigures> WaitClient(std::chrono::seconds limit) {
        if (!client_) return {};
        client_->Wait(limit);
        client_->WaitForLine("\x01", std::chrono::seconds(1));
        return ParseCycles(client_->Lines());
    }
    std::string ClientOutput() const {
        std::string out;
        if (client_)
            for (const auto& l : client_->Lines()) out += l + "\n";
        return out;
    }
    pid_t clientPid() const { return client_ ? client_->pid() : -1; }

  private:
    NetnsLink link_;
    TempDir serverHome_{"kvlabsrv"};
    TempDir clientHome_{"kvlabcli"};
    std::string settings_ = R"({"unitIndex":2,"reconn":false})";
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> client_;
    bool listening_ = false;
};

}  // namespace kv::test
