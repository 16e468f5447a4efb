// The states of the test-cycle machine. The numbers are the ones the trace lines, the live statistics
// and the tests know: keep them.
#pragma once

#include <cstdint>

namespace kv {

enum class CycleState : std::int32_t {
    SessionStarted = 0,      // nothing open yet
    CycleStart = 1,          // hands the last cycle to the chart, starts TCP upload or the UDP part
    TcpUpload = 2,           // until the server's TCP report
    TcpDownloadRequest = 3,  // sends the download request
    TcpDownload = 4,         // until the last byte arrived
    UdpUpload = 5,           // starts the upload burst
    UdpReportWait = 6,       // until the server's UDP report
    UdpDownloadRequest = 7,  // sends the download request
    UdpDownload = 8,         // until the measurement closes, or gives up without load datagrams
    Ping = 9,                // sends a ping
    PongWait = 10,           // until the pong; the third ends the cycle
    Connecting = 11,         // until both connections stand
    ServerHelloWait = 12,    // until the server hello
};

}  // namespace kv
