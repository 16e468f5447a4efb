// The options of a test session: what the window's controls, the command line or a scheduled task ask
// of the engine. A plain record; the engine keeps a copy.
#pragma once

#include <cstdint>
#include <string>

#include "common/protocol_constants.h"

namespace kv {

// What the window's controls (or the command line) say about the next session. The engine reads it at
// the moments a session needs a value (the rate at the first cycle of a connection, the payload settings
// before each transfer), so a change between cycles takes effect where the window's would.
struct ClientOptions {
    std::string host;            // as typed; blanks around it are ignored
    int port = kDefaultPort;     // 1..65500
    int protoIndex = 0;          // 0 TCP and UDP, 1 TCP only, 2 UDP only
    int qosIndex = 0;            // 0..5 a traffic class, 6 user-defined
    int userDefinedDscp = 1;     // 1..63, used when qosIndex is 6
    bool autoReconnect = false;  // reconnect by itself when the connection is lost or times out
    bool limitRate = false;
    int limitRateMbit = 100;  // 1..20000, used when limitRate
    bool customTcp = false;   // false: chunk sizes adapt to the measured speed
    int tcpChunk = 10;        // in the unit below; megabytes 1..4000, kilobytes 100..1000
    int tcpUnitsIndex = 0;    // 0 megabytes, 1 kilobytes
    bool customUdp = false;
    int udpPacketSize = kUDPDatagramIPv4;  // bytes per datagram, 24..65000, used when customUdp
    bool consoleMode = false;              // texts for a terminal; unrecoverable errors ask to quit
    bool debug = false;                    // emit traceLine
    bool dump = false;                     // emit dumpLine
};

// The hello's traffic-class code: 0..5 for the named classes, DSCP value + 6 for a user-defined one.
std::int32_t TrafficClassCode(const ClientOptions& options);

}  // namespace kv
