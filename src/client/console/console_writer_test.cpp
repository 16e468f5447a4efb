/*
 * Tests the colour palette helpers and ConsoleWriter's output on a pipe, on a pseudo-terminal and
 * on a closed pipe. The stamp is fixed so that whole outputs can be compared byte for byte.
 */
#include "client/console/console_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "client/console/console_colors.h"

namespace kv {
namespace {

TEST(ConsoleColors, PaletteIndexes) {
    struct Case {
        int r, g, b, index;
    };
    for (const Case& c : {Case{230, 230, 230, 231}, Case{95, 236, 27, 119}, Case{63, 167, 213, 74},
                          Case{0, 0, 0, 16}, Case{255, 255, 255, 231}, Case{25, 26, 76, 16 + 6 + 1}}) {
        // Each colour goes through both AnsiColorIndex overloads, once as channels and once packed
        // by PackRGB, and the two must agree.
        EXPECT_EQ(AnsiColorIndex(c.r, c.g, c.b), c.index) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(AnsiColorIndex(PackRGB(c.r, c.g, c.b)), c.index);
    }
    EXPECT_EQ(AnsiColorPrefix(95, 236, 27), "\x1b[38;5;119m");
}

std::string Drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Stops at end of file or at an error, such as EAGAIN from the non-blocking master below.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

const char kResult[] = "TCP \xE2\x86\x91: 1.0 Mbit/s(Avg: 1)\nRound-trip time: 0.10 ms";

TEST(ConsoleWriter, RedirectedLinesHoldNoEscapes) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        ConsoleWriter w(p[1], [] { return "12:00:00"; });
        w.setCycleLimit(2);
        // A pipe is not a terminal, so every line is plain and the summary has no stamp.
        EXPECT_TRUE(w.isRedirected());
        EXPECT_TRUE(w.WriteStatus("Connecting to h:1 ..."));
        EXPECT_TRUE(w.WriteCycleResult(kResult));
        EXPECT_FALSE(w.limitReached());
        EXPECT_TRUE(w.WriteCycleResult(kResult));
        EXPECT_TRUE(w.limitReached());
        EXPECT_TRUE(w.WritePerformed());
        // After Silence the status call still reports success, but nothing reaches the pipe: the
        // expected text ends at the summary.
        w.Silence();
        EXPECT_TRUE(w.WriteStatus("Disconnected"));
    }
    ::close(p[1]);
    EXPECT_EQ(Drain(p[0]), std::string("[12:00:00] Connecting to h:1 ...\n[12:00:00]\n") + kResult +
                               "\n[12:00:00]\n" + kResult + "\nPerformed 2 test cycles.\n");
    ::close(p[0]);
}

TEST(ConsoleWriter, TerminalLinesAreColoured) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);  // no LF -> CR LF translation
    {
        ConsoleWriter w(slave, [] { return "T"; });
        w.setCycleLimit(1);
        EXPECT_FALSE(w.isRedirected());
        w.WriteStatus("Disconnected");
        w.WriteCycleResult("R");
        w.WritePerformed();
    }
    ::close(slave);
    // Made non-blocking so that Drain returns once the master holds no more data, rather than
    // waiting.
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    // The status line stays plain; the stamp, the result and the stamped summary are each wrapped
    // in their own colour and reset.
    EXPECT_EQ(Drain(master),
              "[T] Disconnected\n\x1b[38;5;231m[T]\x1b[0m\n\x1b[38;5;119mR\x1b[0m\n"
              "\x1b[38;5;74m[T] Performed 1 test cycles.\x1b[0m\n");
    ::close(master);
}

TEST(ConsoleWriter, ClosedPipeFailsOnceAndForAll) {
    ::signal(SIGPIPE, SIG_IGN);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    ConsoleWriter w(p[1]);
    EXPECT_FALSE(w.WriteStatus("x"));
    EXPECT_TRUE(w.failed());
    EXPECT_FALSE(w.WriteCycleResult("y"));
    // The failed cycle is counted all the same.
    EXPECT_EQ(w.cycleCount(), 1);
    ::close(p[1]);
}

}  // namespace
}  // namespace kv
