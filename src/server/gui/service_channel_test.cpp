/*
 * Exercises ServiceChannel over a real socketpair. The fixture opens a channel, keeps the child's
 * end as a plain descriptor and sends records on it from this process or from forked children,
 * while received_ collects what the handler accepts. All but the last test call ReadPending
 * directly; the last lets the notifier drive it through the event loop.
 */
#include "server/gui/service_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "support/qt_widget_app.h"

namespace kv {
namespace {

class ServiceChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestApp();
        childEnd_ = channel_.Open(error_);
        // A failed Open stops the test here, printing the reason it left in error_.
        ASSERT_GE(childEnd_, 0) << error_;
    }

    static TInterMsg LogLine(const std::string& text) {
        TInterMsg msg;
        msg.aCommand = imLogLine;
        msg.SetStr1(text);
        return msg;
    }
    bool Send(const void* data, std::size_t size) {
        // Non-blocking, so a full socket fails the send instead of hanging the test; true only
        // when every byte went out.
        return ::send(childEnd_, data, size, MSG_DONTWAIT) == static_cast<ssize_t>(size);
    }
    bool Send(const TInterMsg& msg) {
        const auto bytes = msg.ToBytes();
        return Send(bytes.data(), bytes.size());
    }
    // Sends msg from a forked child process; returns the child's pid once it has sent and exited.
    pid_t SendFromChild(const TInterMsg& msg) {
        const auto bytes = msg.ToBytes();
        const pid_t pid = ::fork();
        // _exit skips atexit handlers and static destructors, so the forked copy does not tear
        // down the test process's state.
        if (pid == 0)
            _exit(::send(childEnd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) ? 0
                                                                                                         : 1);
        // Waiting guarantees the datagram is queued before the caller reads; the returned pid is
        // never this process's.
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return pid;
    }

    std::vector<TInterMsg> received_;
    // Declared after received_, so it is built after it and destroyed before it, and the handler
    // never sees a dead vector.
    ServiceChannel channel_{[this](const TInterMsg& msg) { received_.push_back(msg); }};
    std::string error_;
    int childEnd_ = -1;
};

TEST_F(ServiceChannelTest, AcceptsWholeRecordsOfItsSender) {
    // Naming our own pid lets records sent from the test process pass the credential check.
    channel_.SetSender(::getpid());
    TInterMsg added;
    added.aCommand = imClientAdded;
    added.iParam1 = 42;
    added.dParam1 = 45000.5;
    added.SetStr1("192.0.2.7");
    ASSERT_TRUE(Send(added));
    ASSERT_TRUE(Send(LogLine("second")));
    // One call reads both, since ReadPending loops until the socket is drained.
    channel_.ReadPending();
    ASSERT_EQ(received_.size(), 2u);
    EXPECT_EQ(received_[0].aCommand, imClientAdded);
    EXPECT_EQ(received_[0].iParam1, 42);
    EXPECT_DOUBLE_EQ(received_[0].dParam1, 45000.5);
    EXPECT_EQ(received_[0].Str1(), "192.0.2.7");
    EXPECT_EQ(received_[1].Str1(), "second");
}

TEST_F(ServiceChannelTest, DropsMalformedDatagrams) {
    channel_.SetSender(::getpid());
    const auto good = LogLine("ok").ToBytes();
    std::vector<std::uint8_t> longer(good.begin(), good.end());
    longer.push_back(0);
    // 100 bytes is short of kSize, so Accept drops it on size.
    ASSERT_TRUE(Send(good.data(), 100));              // short
    // kSize + 1 bytes fits the read buffer untruncated, so only the exact-size check rejects it.
    ASSERT_TRUE(Send(longer.data(), longer.size()));  // one byte too long
    ASSERT_TRUE(Send(good.data(), 0));                // empty
    // Each lies outside the accepted command range and is dropped after a full-size read.
    for (const std::int32_t kind : {0, 6, -1}) {
        TInterMsg msg = LogLine("bad kind");
        msg.aCommand = kind;
        ASSERT_TRUE(Send(msg));
    }
    // The valid record comes last, showing that dropped datagrams do not stop the draining.
    ASSERT_TRUE(Send(good.data(), good.size()));
    channel_.ReadPending();
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].Str1(), "ok");
}

TEST_F(ServiceChannelTest, OnlyTheExpectedPidCounts) {
    // No sender named yet: nothing counts, not even our own records.
    ASSERT_TRUE(Send(LogLine("before")));
    // Open left the sender at -1, and Accept rejects any sender of zero or below.
    channel_.ReadPending();
    EXPECT_TRUE(received_.empty());

    channel_.SetSender(::getpid());
    // The credentials carry the forked child's pid, which differs from the named one.
    SendFromChild(LogLine("from another process"));
    channel_.ReadPending();
    EXPECT_TRUE(received_.empty());

    // A child that sends is accepted once it is the named sender; SCM_CREDENTIALS carries its real pid.
    const auto bytes = LogLine("from the child").ToBytes();
    // The pipe holds the child until the parent has named it as sender, so the pid is known before
    // anything is sent.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char go;
        const bool ok = ::read(ready[0], &go, 1) == 1 && ::send(childEnd_, bytes.data(), bytes.size(), 0) ==
                                                             static_cast<ssize_t>(bytes.size());
        _exit(ok ? 0 : 1);
    }
    channel_.SetSender(child);
    ASSERT_EQ(::write(ready[1], "g", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The child is already reaped, yet its datagram still carries its pid.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    channel_.ReadPending();
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].Str1(), "from the child");
}

TEST_F(ServiceChannelTest, NewChannelDropsWhatTheOldOneHeld) {
    channel_.SetSender(::getpid());
    ASSERT_TRUE(Send(LogLine("old")));
    // Reopening closes the old socket along with the unread "old" record, and childEnd_ now holds
    // the new descriptor.
    childEnd_ = channel_.Open(error_);
    ASSERT_GE(childEnd_, 0);
    // Open cleared the sender, so it has to be named again.
    channel_.SetSender(::getpid());
    channel_.ReadPending();
    EXPECT_TRUE(received_.empty());
    ASSERT_TRUE(Send(LogLine("new")));
    channel_.ReadPending();
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].Str1(), "new");
}

TEST_F(ServiceChannelTest, NotifierDeliversThroughTheEventLoop) {
    channel_.SetSender(::getpid());
    ASSERT_TRUE(Send(LogLine("queued")));
    // At most 100 rounds of up to 20 ms each, leaving about two seconds for the notifier.
    for (int i = 0; i < 100 && received_.empty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(received_.size(), 1u);
}

}  // namespace
}  // namespace kv
