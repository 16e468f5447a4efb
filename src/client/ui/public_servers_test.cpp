/*
 * Tests the host table and the domain matching directly, then drives the dialog over a shown
 * owner. Each case opens it, answers it by a click, a key or a close, and checks the answer text
 * and the saved index.
 */
#include "client/ui/public_servers.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "client/ui/public_server_dialog.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

TEST(PublicServers, HostsAreLabelsInTheBuildsDomain) {
    const std::string domain = PublicServerDomain();
    EXPECT_FALSE(domain.empty());
    for (int i = 0; i < kPublicServerCount; ++i) {
        const std::string host = GetPublicServerHost(i);
        EXPECT_GT(host.size(), domain.size() + 1) << i;
        EXPECT_EQ(host.substr(host.size() - domain.size() - 1), "." + domain) << i;
        EXPECT_TRUE(IsPublicServerHost(host)) << i;
    }
    // 6 and -1 lie outside 0..5, so only "." plus the domain remains.
    EXPECT_EQ(GetPublicServerHost(6), "." + domain);
    EXPECT_EQ(GetPublicServerHost(-1), "." + domain);
}

TEST(PublicServers, MixedCaseCountsAndOtherHostsDoNot) {
    std::string shouted = GetPublicServerHost(1);
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(IsPublicServerHost(shouted));
    // A prefix and a ":1" suffix still match, because the domain only has to appear somewhere in
    // the host.
    EXPECT_TRUE(IsPublicServerHost(QString::fromStdString("x" + PublicServerDomain() + ":1")));
    for (const char* host : {"", "192.0.2.1", "korvelant.example", "example"})
        EXPECT_FALSE(IsPublicServerHost(std::string(host))) << host;
}

class PublicServerDialogTest : public ::testing::Test {
  protected:
    // The index is program-wide, so each test starts and ends at 0; the owner is shown so the
    // window-modal dialog has a visible window to sit over.
    void SetUp() override {
        test::WidgetTestApp();
        SetLastPublicServerIndex(0);
        owner_.show();
    }
    void TearDown() override { SetLastPublicServerIndex(0); }
    // Opens the dialog, lets `act` answer it, returns the answer.
    template <class Act>
    std::optional<QString> Run(Act act) {
        std::optional<QString> answer;
        PublicServerDialog* d =
            PublicServerDialog::ExecuteDialog(&owner_, [&](const QString& h) { answer = h; });
        act(*d);
        // Waits at most five seconds for the callback; an empty optional in return means the
        // dialog never answered.
        test::RunEventsUntil([&] { return answer.has_value(); }, std::chrono::seconds(5));
        return answer;
    }
    QWidget owner_;
};

TEST_F(PublicServerDialogTest, ShowsTheNoticeAndTheSixServers) {
    // With no callback and no answer the dialog never closes, so the test deletes it itself.
    PublicServerDialog* d = PublicServerDialog::ExecuteDialog(&owner_, {});
    EXPECT_EQ(d->size(), QSize(PublicServerDialog::kWidth, PublicServerDialog::kHeight));
    EXPECT_EQ(d->windowTitle(), "Public Test Servers");
    ASSERT_EQ(d->servers()->count(), 6);
    EXPECT_EQ(d->servers()->itemText(5), "Japan - IPv4");
    EXPECT_TRUE(d->notice()->isReadOnly());
    EXPECT_TRUE(d->notice()->toPlainText().contains("on an \"as is\" basis"));
    // Five separators confirm six paragraphs.
    EXPECT_EQ(d->notice()->toPlainText().count("\n\n"), 5);
    delete d;
}

TEST_F(PublicServerDialogTest, ConnectHandsBackTheHostAndIsPreselectedNextTime) {
    const auto chosen = Run([](PublicServerDialog& d) {
        d.servers()->setCurrentIndex(5);
        d.connectButton()->click();
    });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->toStdString(), GetPublicServerHost(5));
    EXPECT_EQ(LastPublicServerIndex(), 5);

    const auto cancelled = Run([](PublicServerDialog& d) {
        // Index 5 is preselected because the previous run confirmed it; the change to 2 is then
        // cancelled and not saved.
        EXPECT_EQ(d.servers()->currentIndex(), 5);
        d.servers()->setCurrentIndex(2);
        d.cancelButton()->click();
    });
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->isEmpty());
    EXPECT_EQ(LastPublicServerIndex(), 5);
}

TEST_F(PublicServerDialogTest, EscapeAndClosingCancel) {
    const auto escaped = Run([](PublicServerDialog& d) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // The key is sent straight to the dialog, so it reaches its keyPressEvent.
        QCoreApplication::sendEvent(&d, &escape);
    });
    ASSERT_TRUE(escaped);
    EXPECT_TRUE(escaped->isEmpty());
    const auto closed = Run([](PublicServerDialog& d) { d.close(); });
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->isEmpty());
    // Neither ending confirmed a server, so the index SetUp set is unchanged.
    EXPECT_EQ(LastPublicServerIndex(), 0);
}

}  // namespace
}  // namespace kv
