// What the transfer threads hand back to the state machine when a measurement closes: a TCP download's
// stamps (TcpTiming, read by the kernel's receive stamps while the download's segments come in order) and
// a UDP download burst's figures (UdpBurstFigures), both as both programs take them.
#pragma once

#include "common/tcp_receive_clock.h"
#include "common/udp_burst_tally.h"
