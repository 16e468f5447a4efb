// The numbers both programs must agree on beyond the records' layout: the port, and the sizes of UDP
// datagrams. Everything that needs one of them takes it from here.
#pragma once

#include <cstdint>

namespace kv {

// Control, data and UDP traffic all use this one port unless the user picks another.
constexpr std::uint16_t kDefaultPort = 32500;

// Datagram sizes that fit an Ethernet MTU once the IP and UDP headers are added.
constexpr std::int32_t kUDPDatagramIPv4 = 1300;
constexpr std::int32_t kUDPDatagramIPv6 = 1260;
constexpr std::int32_t DefaultUDPDatagram(bool ipv6) {
    return ipv6 ? kUDPDatagramIPv6 : kUDPDatagramIPv4;
}

// The kernel's datagram limit where it cannot be asked: the size used on a local route.
constexpr std::int32_t kUDPLocalMaxDatagram = 9216;
// How long a UDP burst's receiver measures its load, from the first load datagram's arrival.
constexpr std::int64_t kUDPMeasureMs = 1050;

// The highest rate limit a client asks for, in Mbit/s. A rate from the wire is taken up to it before any
// arithmetic: a larger one counts as this ceiling.
constexpr std::int64_t kMaxRateMbit = 20'000;
constexpr std::int64_t RateFromWire(std::uint64_t rateMbit) {
    return rateMbit > static_cast<std::uint64_t>(kMaxRateMbit) ? kMaxRateMbit
                                                               : static_cast<std::int64_t>(rateMbit);
}

// Bounds of a requested datagram size: the header and trailer at least, the largest IPv4 UDP payload at
// most.
constexpr std::int32_t kUDPMinDatagram = 24;
constexpr std::int32_t kUDPMaxPayload = 65507;

}  // namespace kv
