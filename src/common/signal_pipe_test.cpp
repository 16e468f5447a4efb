/*
 * Exercises SignalPipe by raising real signals in the test process and polling the pipe's read
 * end. The tests check that each watched signal arrives as its own number, that several signals
 * give the last one, that a second instance stays inert while the first lives, and that
 * destruction puts back the earlier handlers.
 */
#include "common/signal_pipe.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <csignal>

namespace kv {
namespace {

// Waits up to 30 seconds and is true only when poll reports the one descriptor ready.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 30000) == 1;
}

TEST(SignalPipe, EachWatchedSignalArrivesAsItsNumberAndNothingElseIsTouched) {
    // A new pipe is made for each signal, so each pass also checks that a constructor running
    // after the previous destructor installs again.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SignalPipe pipe({SIGINT, SIGTERM, SIGHUP});
        ASSERT_TRUE(pipe.installed());
        EXPECT_EQ(pipe.TakeLast(), 0) << "nothing came yet";
        ASSERT_EQ(::raise(sig), 0);  // would end the test process if it were not caught
        ASSERT_TRUE(Readable(pipe.fd())) << sig;
        EXPECT_EQ(pipe.TakeLast(), sig);
        EXPECT_EQ(pipe.TakeLast(), 0) << "each signal is taken once";
        struct sigaction usr {};
        ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &usr), 0);
        EXPECT_EQ(usr.sa_handler, SIG_DFL) << "an unlisted signal got our handler";
    }
}

TEST(SignalPipe, SeveralSignalsGiveTheLastOne) {
    SignalPipe pipe({SIGINT, SIGTERM});
    ASSERT_TRUE(pipe.installed());
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(Readable(pipe.fd()));
    // Both bytes are in the pipe. TakeLast keeps the final byte it read, which is SIGINT's because
    // SIGINT was raised second.
    EXPECT_EQ(pipe.TakeLast(), SIGINT);
}

TEST(SignalPipe, ASecondOneInstallsNothingUntilTheFirstIsGone) {
    {
        SignalPipe first({SIGTERM});
        ASSERT_TRUE(first.installed());
        SignalPipe second({SIGTERM});
        EXPECT_FALSE(second.installed());
        EXPECT_EQ(second.fd(), -1);
        EXPECT_EQ(second.TakeLast(), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(Readable(first.fd()));
        EXPECT_EQ(first.TakeLast(), SIGTERM) << "the second one took the first one's signal";
    }
    SignalPipe again({SIGTERM});
    EXPECT_TRUE(again.installed());
}

// Written from inside the handler, hence volatile sig_atomic_t.
volatile std::sig_atomic_t gOwnHandlerRan = 0;
void OwnHandler(int) {
    gOwnHandlerRan = 1;
}

// SIGHUP gets the test's own handler before SignalPipe replaces it. Once the scope ends, raising
// SIGHUP must run that handler again.
TEST(SignalPipe, TheReplacedActionsComeBack) {
    struct sigaction own {};
    own.sa_handler = OwnHandler;
    sigemptyset(&own.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGHUP, &own, &before), 0);
    { SignalPipe pipe({SIGHUP}); }
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(gOwnHandlerRan, 1);
    struct sigaction term {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &term), 0);
    EXPECT_EQ(term.sa_handler, SIG_DFL);
    ::sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
}  // namespace kv
