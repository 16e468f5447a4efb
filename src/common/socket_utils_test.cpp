/*
 * Checks the socket helpers against answers the kernel gives independently: traffic-class bytes
 * read back with getsockopt, /proc/net/if_inet6 for IPv6, a direct pthread_setschedparam probe for
 * real-time scheduling, /sys/class/net/lo/mtu for the loopback MTU, and getifaddrs for this host's
 * own addresses. Most tests are tables of cases, each tagged with SCOPED_TRACE so a failure names
 * its input. The QoS tests open fresh sockets for every case, so a mark left by one case can never
 * pass for the next.
 */
#include "common/socket_utils.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "common/unique_fd.h"

namespace kv {
namespace {

// Pairs an owning descriptor with its plain number for the getsockopt calls; callers assert fd >=
// 0 before using it.
struct Socket {
    UniqueFd owner;
    int fd;
    // fd can read owner.get() here only because owner is declared before fd and is therefore built
    // first.
    explicit Socket(int family, int type = SOCK_DGRAM)
        : owner(::socket(family, type | SOCK_CLOEXEC, 0)), fd(owner.get()) {}
};

// Reads one integer socket option; on a failed getsockopt the EXPECT records the failure and -1
// comes back, which never equals an expected byte.
int ReadTos(int fd, int level, int option) {
    int v = -1;
    socklen_t len = sizeof v;
    EXPECT_EQ(::getsockopt(fd, level, option, &v, &len), 0);
    return v;
}

// Expected bytes are DSCP << 2, e.g. code 4 is DSCP 46, giving 184; code 7 is user DSCP 1, giving
// 4; code 69 is DSCP 63, giving 252; 70, 71, -1 and 1000 fall back to 0.
TEST(SocketUtilsTest, QoSCodeMarksDscpReadBack) {
    struct Case {
        std::int32_t code;
        int tos;
    } cases[] = {{0, 0}, {1, 32},   {2, 96}, {3, 128}, {4, 184}, {5, 192}, {6, 0},
                 {7, 4}, {69, 252}, {70, 0}, {71, 0},  {-1, 0},  {1000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Socket v4(AF_INET), v6(AF_INET6);
        ASSERT_GE(v4.fd, 0);
        ASSERT_GE(v6.fd, 0);
        // Starts from -7 so the test shows the function writes the byte itself rather than leaving
        // the caller's value.
        std::int32_t value = -7;
        EXPECT_TRUE(SetSocketQoS(v4.fd, c.code, value, false));
        EXPECT_EQ(value, c.tos);
        EXPECT_EQ(ReadTos(v4.fd, IPPROTO_IP, IP_TOS), c.tos);
        value = -7;
        EXPECT_TRUE(SetSocketQoS(v6.fd, c.code, value, true));
        EXPECT_EQ(value, c.tos);
        EXPECT_EQ(ReadTos(v6.fd, IPPROTO_IPV6, IPV6_TCLASS), c.tos);
        EXPECT_EQ(ReadTos(v6.fd, IPPROTO_IP, IP_TOS), c.tos);  // IPv4 over the dual-stack socket
    }
}

// An invalid descriptor makes the option call fail; value still drops from 99 to 0 because it is
// cleared before the attempt.
TEST(SocketUtilsTest, QoSRefusalOnlyShowsInResult) {
    std::int32_t value = 99;
    EXPECT_FALSE(SetSocketQoS(-1, 4, value, false));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(ResetSocketQoS(-1, false));
}

// Marks with code 4 (byte 184) first, so the zero read back afterwards comes from the reset and
// not from a fresh socket's default.
TEST(SocketUtilsTest, ResetQoSClearsTheMark) {
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6);
        Socket s(ipv6 ? AF_INET6 : AF_INET);
        ASSERT_GE(s.fd, 0);
        std::int32_t value = 0;
        ASSERT_TRUE(SetSocketQoS(s.fd, 4, value, ipv6));
        EXPECT_TRUE(ResetSocketQoS(s.fd, ipv6));
        EXPECT_EQ(ReadTos(s.fd, IPPROTO_IP, IP_TOS), 0);
        if (ipv6) {
            EXPECT_EQ(ReadTos(s.fd, IPPROTO_IPV6, IPV6_TCLASS), 0);
        }
    }
}

// The kernel's own list of IPv6 addresses is the independent answer.
TEST(SocketUtilsTest, IPv6ProbeAgreesWithTheKernel) {
    std::ifstream in("/proc/net/if_inet6");
    std::string line;
    // A non-empty first line means the kernel lists at least one IPv6 address; this must agree
    // with the probe.
    const bool listed = in && std::getline(in, line) && !line.empty();
    EXPECT_EQ(IsIPv6Available(), listed);
}

// Where the process may raise a thread to real-time round robin the thread gets the top priority; where
// it may not, the thread keeps the scheduling it had. A direct request on another thread is the
// independent answer to which of the two this machine allows.
TEST(SocketUtilsTest, MaxThreadPriorityIsTakenOrLeftAsItWas) {
    // SCHED_RR priorities are positive, so a zero or negative top means the query itself failed.
    const int top = sched_get_priority_max(SCHED_RR);
    ASSERT_GT(top, 0);
    bool allowed = false;
    // The probe runs on a throwaway thread so its own scheduling change cannot leak into the
    // thread that is measured.
    std::thread probe([&] {
        sched_param p{};
        p.sched_priority = top;
        allowed = pthread_setschedparam(pthread_self(), SCHED_RR, &p) == 0;
    });
    probe.join();
    int before = -1, after = -1, beforePriority = -1, afterPriority = -1;
    // Another new thread, which starts with ordinary scheduling; the before values are read just
    // ahead of the call so they show whether it changed anything.
    std::thread t([&] {
        sched_param p{};
        pthread_getschedparam(pthread_self(), &before, &p);
        beforePriority = p.sched_priority;
        SetMaxThreadPriority();
        pthread_getschedparam(pthread_self(), &after, &p);
        afterPriority = p.sched_priority;
    });
    t.join();
    if (allowed) {
        EXPECT_EQ(after, SCHED_RR);
        EXPECT_EQ(afterPriority, top);
    } else {
        EXPECT_EQ(after, before);
        EXPECT_EQ(afterPriority, beforePriority);
    }
}

// A missing or unreadable file leaves a value that is not positive, which the caller's ASSERT
// stops on.
int LoopbackMtu() {
    std::ifstream in("/sys/class/net/lo/mtu");
    int mtu = -1;
    in >> mtu;
    return mtu;
}

TEST(SocketUtilsTest, RouteMtuOfLoopback) {
    const int lo = LoopbackMtu();
    ASSERT_GT(lo, 0);
    // A loopback MTU of 65536, for example, is expected as 65535 on every IPv4 route.
    const int v4 = std::min(lo, 65535);  // an IPv4 packet cannot be longer, whatever the device allows
    EXPECT_EQ(GetRouteMTU("127.0.0.1"), v4);
    EXPECT_EQ(GetRouteMTU("127.0.0.1", AF_INET), v4);
    // An IPv4 text stays on its IPv4 route even when AF_INET6 is asked for, and the IPv4-mapped
    // form gives the same answer.
    EXPECT_EQ(GetRouteMTU("127.0.0.1", AF_INET6), v4);
    EXPECT_EQ(GetRouteMTU("::ffff:127.0.0.1"), v4);
    // The ::1 case runs only where IPv6 sockets open and the route lookup succeeds, so hosts
    // without IPv6 skip it.
    if (Socket(AF_INET6).fd >= 0 && GetRouteMTU("::1") != -1) {
        EXPECT_EQ(GetRouteMTU("::1"), lo);
    }
    EXPECT_EQ(GetRouteInterface("127.0.0.1"), "lo");
    // Shell characters in a host text only ever make the lookup fail; -1 is expected, as for an
    // empty text.
    EXPECT_EQ(GetRouteMTU("not an address;rm -rf /"), -1);
    EXPECT_EQ(GetRouteMTU(""), -1);
    EXPECT_EQ(GetRouteMTU("::1", AF_INET), -1);  // an IPv6 address has no IPv4 route
}

TEST(SocketUtilsTest, InterfaceNamesAreValidatedBeforeAnyPath) {
    // "0123456789abcdef" is 16 bytes, one over the limit; every rejected name must also give type
    // 0 without being used in a path.
    for (const char* bad : {"", ".", "..", "../lo", "lo/..", "a b", "eth0:1", "0123456789abcdef", "x\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IsValidInterfaceName(bad));
        EXPECT_EQ(GetInterfaceTypeByBSDName(bad), 0);
    }
    EXPECT_TRUE(IsValidInterfaceName("lo"));
    EXPECT_TRUE(IsValidInterfaceName("wlp2s0"));
    // Loopback has hardware type 772 rather than 1, so it is neither Ethernet nor Wi-Fi.
    EXPECT_EQ(GetInterfaceTypeByBSDName("lo"), 0);  // loopback: hardware type 772
    EXPECT_EQ(GetInterfaceTypeByBSDName("nosuchif0"), 0);
    EXPECT_FALSE(IsRouteOverWiFi("127.0.0.1"));
}

// The cases cover both ends of fe80::/10, an empty zone (treated like no zone), unknown zones
// given as names or as large indexes, a zone on a global address, and texts that are not IPv6
// literals, which all give "".
TEST(SocketUtilsTest, LinkLocalHostNeedsAKnownInterface) {
    const std::string needs = "a link-local address needs its interface (fe80::1%eth0)";
    struct Case {
        const char* host;
        std::string problem;
    } cases[] = {
        {"fe80::1", needs},
        {"[fe80::1]", needs},
        {"FE80::dead:beef", needs},
        {"febf::1", needs},  // the end of fe80::/10
        {"fe80::1%", needs},
        {"fe80::1%nosuchif", "unknown interface nosuchif"},
        {"[fe80::1%nosuchif]", "unknown interface nosuchif"},
        {"fe80::1%4000000", "unknown interface 4000000"},
        {"fe80::1%0123456789abcdefXYZ", "unknown interface 0123456789abcdefXYZ"},
        {"2001:db8::1%nosuchif", "unknown interface nosuchif"},
        {"fe80::1%lo", ""},
        {"fe80::1%1", ""},  // the loopback interface is always index 1
        {"fec0::1", ""},    // site-local, outside fe80::/10
        {"::1", ""},
        {"2001:db8::1", ""},
        {"127.0.0.1", ""},
        {"server.test", ""},
        {"fe80.example", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(LinkScopeProblem(c.host), c.problem);
    }
}

// Rejected texts include the short IPv4 form "127.1", a zone on an IPv4 address, an empty or
// unknown zone and a trailing blank; a numeric zone comes back formatted as the interface name.
TEST(SocketUtilsTest, ParseAndFormatNormalise) {
    struct Case {
        const char* text;
        const char* canonical;  // nullptr: not a numeric address
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"[::1]", "::1"},
        {"::ffff:10.1.2.3", "10.1.2.3"},
        {"::FFFF:0A01:0203", "10.1.2.3"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"fe80::1%1", "fe80::1%lo"},
        {"fe80::1%lo", "fe80::1%lo"},
        {"localhost", nullptr},
        {"127.1", nullptr},
        {"", nullptr},
        {"1.2.3.4%lo", nullptr},
        {"fe80::1%", nullptr},
        {"fe80::1%nosuchif0", nullptr},
        {"::1 ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = ParseIPAddress(c.text);
        if (!c.canonical) {
            EXPECT_FALSE(a.has_value());
            continue;
        }
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(FormatIPAddress(*a), c.canonical);
    }
}

TEST(SocketUtilsTest, SockaddrRoundTrip) {
    // IPv4 first: a plain sockaddr_in of that size, read back with its port.
    const IPAddress v4 = *ParseIPAddress("192.0.2.7");
    sockaddr_storage ss;
    std::uint16_t port = 0;
    socklen_t len = ToSockaddr(v4, 32500, ss);
    EXPECT_EQ(len, sizeof(sockaddr_in));
    EXPECT_EQ(AddressFromSockaddr(reinterpret_cast<sockaddr*>(&ss), len, &port), v4);
    EXPECT_EQ(port, 32500);
    // With v6Socket set, the IPv4 address goes into an AF_INET6 sockaddr, and reading it back
    // still gives the IPv4 form, equal to v4.
    len = ToSockaddr(v4, 9, ss, true);  // IPv4-mapped for a dual-stack socket, read back as IPv4
    EXPECT_EQ(ss.ss_family, AF_INET6);
    EXPECT_EQ(AddressFromSockaddr(reinterpret_cast<sockaddr*>(&ss), len, &port), v4);
    EXPECT_EQ(port, 9);
    // A sockaddr_in length is too short for the AF_INET6 address now held in ss, so nothing is
    // returned.
    EXPECT_FALSE(AddressFromSockaddr(reinterpret_cast<sockaddr*>(&ss), sizeof(sockaddr_in)).has_value());
    EXPECT_FALSE(AddressFromSockaddr(nullptr, 0).has_value());
}

TEST(SocketUtilsTest, SameAddressAndLocalHostTable) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } same[] = {{"::1", "0:0:0:0:0:0:0:1", true},
                {"10.0.0.1", "::ffff:10.0.0.1", true},
                {"10.0.0.1", "10.0.0.2", false},
                {"::1", "127.0.0.1", false},
                {"fe80::1%1", "fe80::1%lo", true},
                {"fe80::1", "fe80::1%1", false},
                {"host", "host", false}};
    for (const Case& c : same) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(SameIPAddress(c.a, c.b), c.same);
    }
    struct Local {
        const char* text;
        bool local;
    } local[] = {{"127.0.0.1", true}, {"127.0.0.2", true},       {"127.255.255.254", true},
                 {"::1", true},       {"0:0:0:0:0:0:0:1", true}, {"::ffff:127.0.0.9", true},
                 {"[::1]", true},     {"128.0.0.1", false},      {"127.example.com", false},
                 {"::2", false},      {"192.0.2.1", false},      {"", false}};
    for (const Local& c : local) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsLocalAddress(c.text), c.local);
        if (c.local) {
            // Every local text must also give hello media type 2, without a route lookup deciding
            // it.
            EXPECT_EQ(HelloMediaType(c.text), 2);
        }
    }
    EXPECT_EQ(HelloMediaType("192.0.2.1"), 0);  // TEST-NET: not ours, no Wi-Fi route here
}

// Every IPv4 and IPv6 address getifaddrs lists must round-trip through AddressFromSockaddr and
// FormatIPAddress and then count as local.
TEST(SocketUtilsTest, OwnInterfaceAddressesAreLocal) {
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    int checked = 0;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        // ifaddrs carries no address length, so the length is taken from the family.
        const auto a = AddressFromSockaddr(
            i->ifa_addr, i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        ASSERT_TRUE(a.has_value());
        SCOPED_TRACE(FormatIPAddress(*a));
        EXPECT_TRUE(IsLocalAddress(FormatIPAddress(*a)));
        ++checked;
    }
    freeifaddrs(list);
    // At least the loopback address is expected, so zero checked means the loop tested nothing.
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace kv
