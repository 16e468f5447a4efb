// TCP over a long path: a 300 Mbit/s link with a 20 ms round trip between two namespaces. Upload and
// download must read what the path carries, which iperf3 measures beside them in the same run; a
// window fixed by a buffer size (256,000 bytes allow about 100 Mbit/s at 20 ms) shows as a far lower
// upload. The bound is loose because both tools share a busy machine; bench/paths prints the close table.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/netns_peers.h"
#include "support/require_tool.h"
#include "support/run_alone.h"

namespace kv::test {
namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

TEST(LongPath, TcpBothWaysReadWhatThePathCarries) {
    KV_SKIP_WITHOUT_NETNS();
    KV_SKIP_WITHOUT(!FindTool("iperf3").empty(), "iperf3 is not installed (tools/bootstrap installs it)");
    constexpr double kRateMbit = 300;
    NetnsLinkOptions o;
    o.rateMbit = kRateMbit;
    o.delayUs = 10'000;
    NetnsLink link(o);
    {
        NetnsServer server(link);
        ASSERT_TRUE(server.listening());
        const auto cycles = RunNetnsClient(link, 3, "t");
        ASSERT_TRUE(cycles.has_value()) << "the client did not finish";
        ASSERT_EQ(cycles->size(), 3u);
        std::vector<double> up, down;
        for (const auto& c : *cycles) {
            up.push_back(c.tcpUp);
            down.push_back(c.tcpDown);
        }
        const double iperfUp = Iperf3Mbit(link, false, 4, 1);
        const double iperfDown = Iperf3Mbit(link, true, 4, 1);
        ASSERT_GT(iperfUp, 0);
        ASSERT_GT(iperfDown, 0);
        for (const auto& [ours, theirs, what] :
             {std::tuple{Median(up), iperfUp, "upload"}, std::tuple{Median(down), iperfDown, "download"}}) {
            EXPECT_GT(ours, 0.8 * theirs) << what << ": ours " << ours << ", iperf3 " << theirs;
            EXPECT_LT(ours, 1.2 * theirs) << what << ": ours " << ours << ", iperf3 " << theirs;
            EXPECT_LT(ours, 1.05 * kRateMbit) << what << " above the link's rate";
        }
    }
}

}  // namespace
}  // namespace kv::test
