/*
 * Checks the peer address helpers against fixed tables. IPAddressToText must give the text of IPv6
 * and IPv4 socket addresses. It and GetPeerIPText must give empty text for a short length, a
 * foreign family or a bad descriptor. PeerShareKey keeps IPv4 addresses whole and keys IPv6 by
 * their /64. RemoveScopeID cuts at '%'. Each row streams its input into the failure message, so a
 * mismatch names the address.
 */
#include "server/service/peer_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace kv {
namespace {

TEST(PeerAddress, TextOfEachFamily) {
    // Each row pairs an inet_pton input with the exact text expected, so the table pins upper-case
    // hex and which runs of zero groups get compressed.
    struct Case {
        const char* in;
        const char* text;
    } cases[] = {
        {"::1", "::1"},
        {"10::1", "10::1"},
        {"2001:db8::1", "2001:DB8:0:0:0:0:0:1"},  // five zero groups stay written out
        {"fe80::abcd:1", "FE80:0:0:0:0:0:ABCD:1"},
        {"1::", "1::"},
        {"::", "::"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"::ffff:127.0.0.1", "0:0:0:0:0:FFFF:7F00:1"},
    };
    for (const auto& c : cases) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        ASSERT_EQ(inet_pton(AF_INET6, c.in, &a.sin6_addr), 1) << c.in;
        // The full sockaddr_in6 length is passed, so only the family and address decide the text.
        EXPECT_EQ(IPAddressToText(reinterpret_cast<sockaddr*>(&a), sizeof a), c.text) << c.in;
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.200", &v4.sin_addr);
    EXPECT_EQ(IPAddressToText(reinterpret_cast<sockaddr*>(&v4), sizeof v4), "192.0.2.200");
    EXPECT_EQ(IPAddressToText(reinterpret_cast<sockaddr*>(&v4), 4), "");  // too short
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(IPAddressToText(&other, sizeof other), "");
    // Descriptor -1 is no socket, so there is no peer to name: the text is empty.
    EXPECT_EQ(GetPeerIPText(-1), "");
}

TEST(PeerAddress, ShareKeyCountsIPv6ByItsSlash64) {
    struct Case {
        const char* address;
        const char* key;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.2", "127.0.0.2"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},  // one host, any address of its /64
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"fe80::1%1", "fe80::/64"},
    };
    for (const auto& c : cases) {
        // The parser takes a scope suffix, and the key drops it with the host bits: fe80::1%1 keys
        // as fe80::/64.
        const auto address = ParseIPAddress(c.address);
        ASSERT_TRUE(address) << c.address;
        EXPECT_EQ(PeerShareKey(*address), c.key) << c.address;
    }
}

TEST(PeerAddress, RemoveScopeID) {
    EXPECT_EQ(RemoveScopeID("fe80::1%eth0"), "fe80::1");
    EXPECT_EQ(RemoveScopeID("::1"), "::1");
    EXPECT_EQ(RemoveScopeID("%x"), "");
}

}  // namespace
}  // namespace kv
