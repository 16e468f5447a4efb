/*
 * Tests ConsoleSession on a real pipe: the engine's signals are emitted by hand and the bytes
 * written are read back. Status lines are written at once, but cycle results appear only once
 * QCoreApplication::processEvents runs queued work, so the tests call it wherever that work must
 * happen. The cases cover finishing at the cycle limit, on signals and quit requests, on failed
 * output, after an unstored cycle, and while a run is held elsewhere.
 */
#include "client/console/console_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "client/console/console_writer.h"
#include "client/engine/client_engine.h"
#include "client/engine/status_events.h"
#include "support/qt_app.h"

namespace kv {
namespace {

// A console session on a pipe, with the engine's signals raised by hand.
struct SessionOnPipe {
    // fds[0] is read back by Output() and fds[1] goes to the writer; both are non-blocking, so
    // reading an empty pipe returns at once.
    int fds[2] = {-1, -1};
    TClientEventHandler engine;
    std::unique_ptr<ConsoleWriter> writer;
    std::unique_ptr<ConsoleSession> session;
    std::vector<int> finishedCodes;

    explicit SessionOnPipe(int cycles) {
        test::TestApp();
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
        writer = std::make_unique<ConsoleWriter>(fds[1], [] { return "T"; });
        writer->setCycleLimit(cycles);
        session = std::make_unique<ConsoleSession>(engine, *writer, 1);
        QObject::connect(session.get(), &ConsoleSession::finished,
                         [this](int c) { finishedCodes.push_back(c); });
    }
    ~SessionOnPipe() {
        // The session goes first, while the writer and its descriptor still exist.
        session.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    std::string Output() {
        std::string out;
        char buf[4096];
        // On the empty non-blocking pipe read() returns -1 with EAGAIN, which ends the loop with
        // whatever was queued.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    void Cycle() { emit engine.cycleFinished(TThroughputData{}); }
};

TEST(ConsoleSession, CycleLineFollowsTheEnginesWorkAndTheLimitEndsTheRun) {
    SessionOnPipe s(2);
    emit s.engine.statusEvent(StatusCode::ClientCount,
                              QString::fromUtf8("Current client count: 2 \xE2\x86\x91."));
    s.Cycle();
    // Nothing yet: the engine still stores the cycle and sends its results in this same call.
    EXPECT_EQ(s.Output(), "[T] Current client count: 2 \xE2\x86\x91.\n");
    QCoreApplication::processEvents();
    const std::string first = s.Output();
    // rfind(..., 0) == 0 checks the start: the stamp line, then the TCP line of the empty record,
    // with no escapes because a pipe is not a terminal.
    EXPECT_EQ(first.rfind("[T]\nTCP \xE2\x86\x91: 0.0 Mbit/s(Avg: 0)\n", 0), 0u) << first;
    EXPECT_NE(first.find("\nRound-trip time: 0.00 ms, Jitter "), std::string::npos) << first;
    EXPECT_TRUE(s.finishedCodes.empty());
    s.Cycle();
    QCoreApplication::processEvents();
    // The second cycle reaches the limit of 2, which finishes the run with kExitDone.
    EXPECT_EQ(s.finishedCodes, std::vector<int>{kExitDone});
    const std::string second = s.Output();
    // The summary is the last 25 bytes, with no stamp because the writer treats the pipe as
    // redirected.
    EXPECT_EQ(second.substr(second.size() - 25), "Performed 2 test cycles.\n");
    // Once finished, nothing more is written and the code stays.
    emit s.engine.statusEvent(StatusCode::Disconnected, "Disconnected");
    s.Cycle();
    QCoreApplication::processEvents();
    s.session->handleSignal(SIGINT);
    EXPECT_EQ(s.Output(), "");
    EXPECT_EQ(s.session->exitCode(), kExitDone);
}

// What storing a cycle says (a write error raised within the engine's same call) follows that cycle's
// result, also for the last cycle, before the summary.
TEST(ConsoleSession, AStoreErrorFollowsTheResultOfItsCycle) {
    SessionOnPipe s(1);
    s.Cycle();
    emit s.engine.statusEvent(StatusCode::PlainText,
                              "Database write error: /d/db.bin: No space left on device");
    // The result is only written during this call, so the expected order, result before error,
    // means the error is held until the result is out.
    QCoreApplication::processEvents();
    const std::string out = s.Output();
    const auto result = out.find("Round-trip time:");
    const auto error = out.find("Database write error: /d/db.bin: No space left on device");
    const auto summary = out.find("Performed 1 test cycles.");
    ASSERT_NE(result, std::string::npos) << out;
    ASSERT_NE(error, std::string::npos) << out;
    ASSERT_NE(summary, std::string::npos) << out;
    EXPECT_LT(result, error) << out;
    EXPECT_LT(error, summary) << out;
}

TEST(ConsoleSession, SignalsAndQuitRequestsGiveTheirCodes) {
    struct Case {
        std::function<void(SessionOnPipe&)> act;
        int code;
    };
    const Case cases[] = {
        {[](SessionOnPipe& s) { s.session->handleSignal(SIGINT); }, kExitInterrupted},
        {[](SessionOnPipe& s) { s.session->handleSignal(SIGTERM); }, kExitTerminated},
        {[](SessionOnPipe& s) { s.session->handleSignal(SIGHUP); }, kExitTerminated},
        {[](SessionOnPipe& s) { emit s.engine.quitRequested(); }, kExitSessionError},
    };
    for (const Case& c : cases) {
        SessionOnPipe s(10);
        // No processEvents is needed for these: each `finished` code is emitted within the call
        // itself.
        c.act(s);
        EXPECT_EQ(s.finishedCodes, std::vector<int>{c.code});
        emit s.engine.statusEvent(StatusCode::Connecting, "Connecting to x:1 ...");
        EXPECT_EQ(s.Output(), "");
    }
}

TEST(ConsoleSession, FailedOutputEndsTheRun) {
    ::signal(SIGPIPE, SIG_IGN);
    SessionOnPipe s(10);
    ::close(s.fds[0]);
    // Replaced so that the destructor closes a valid descriptor; with the read end gone, the next
    // write fails with EPIPE because SIGPIPE is ignored above.
    s.fds[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    emit s.engine.statusEvent(StatusCode::Connecting, "Connecting to x:1 ...");
    EXPECT_EQ(s.finishedCodes, std::vector<int>{kExitOutputFailed});
}

TEST(ConsoleSession, ACycleNotStoredMakesAGoodRunExitNonZero) {
    SessionOnPipe s(1);
    s.session->noteCycleNotStored();
    s.Cycle();
    QCoreApplication::processEvents();
    // With the note taken, a run that reached its limit finishes with kExitCycleNotStored instead
    // of kExitDone.
    EXPECT_EQ(s.finishedCodes, std::vector<int>{kExitCycleNotStored});
    // An error of its own keeps its code.
    SessionOnPipe t(1);
    t.session->noteCycleNotStored();
    emit t.engine.quitRequested();
    EXPECT_EQ(t.finishedCodes, std::vector<int>{kExitSessionError});
}

TEST(ConsoleSession, CyclesOfAScheduledRunAreShownButNotCounted) {
    SessionOnPipe s(1);
    bool held = true;
    // While this returns true, cycles are written but not counted, so the limit of 1 is never
    // reached.
    s.session->setSessionHeldElsewhere([&] { return held; });
    for (int i = 0; i < 3; ++i) s.Cycle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.finishedCodes.empty());
    EXPECT_EQ(s.writer->cycleCount(), 0);
    EXPECT_NE(s.Output().find("TCP \xE2\x86\x91"), std::string::npos);
    held = false;
    // The first cycle after the release is counted and meets the limit.
    s.Cycle();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.finishedCodes, std::vector<int>{kExitDone});
    EXPECT_EQ(s.writer->cycleCount(), 1);
}

}  // namespace
}  // namespace kv
