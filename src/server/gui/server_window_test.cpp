#include "server/gui/server_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDate>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTextBlock>
#include <QTreeWidget>
#include <limits>

#include "server/gui/qt_test_app.h"

namespace kv {
namespace {

class ServerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { test::TestApp(); }

    static QStringList Lines(const ServerWindow& w) { return w.Log()->toPlainText().split('\n'); }
    static QList<qint64> RowNumbers(const ServerWindow& w) {
        QList<qint64> numbers;
        for (int i = 0; i < w.ClientList()->topLevelItemCount(); ++i)
            numbers.push_back(
                w.ClientList()->topLevelItem(i)->data(0, ServerWindow::kClientNumberRole).toLongLong());
        return numbers;
    }
};

TEST_F(ServerWindowTest, LogAppendsStampedLinesAndIsReadOnly) {
    ServerWindow w(false);
    EXPECT_EQ(w.windowTitle(), "Korvelant Server");
    EXPECT_TRUE(w.Log()->isReadOnly());
    w.AddLogLine("first");
    const QTextBlock firstBlock = w.Log()->document()->firstBlock();
    w.AddLogLine("second");
    w.AddDebugLine("[10:00:00] hidden without debug");
    const QStringList lines = Lines(w);
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression stamped(R"(^\[\d{1,2}:\d{2}:\d{2}[^\]]*\] (first|second)$)");
    EXPECT_TRUE(stamped.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("] second"));
    // Appending leaves the earlier text in place rather than rebuilding it.
    EXPECT_EQ(w.Log()->document()->firstBlock(), firstBlock);
}

TEST_F(ServerWindowTest, LineBreaksOfTheServiceBecomeLogLines) {
    ServerWindow w(false);
    w.AddLogLine("Listening on port 1 at the following addresses:\r\nIPv4: 127.0.0.1\r\nIPv6: ::1");
    const QStringList lines = Lines(w);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], "IPv4: 127.0.0.1");
    EXPECT_EQ(lines[2], "IPv6: ::1");
}

TEST_F(ServerWindowTest, DebugLinesShownOnlyInDebugMode) {
    ServerWindow w(true);
    w.AddDebugLine("[10:00:00] detail");
    EXPECT_EQ(w.Log()->toPlainText(), "[10:00:00] detail");
}

TEST_F(ServerWindowTest, ClientRowsAddRemoveFirstMatchAndClear) {
    ServerWindow w(false);
    ASSERT_EQ(w.ClientList()->columnCount(), 2);
    EXPECT_EQ(w.ClientList()->headerItem()->text(0), "    Remote IP Address");
    EXPECT_EQ(w.ClientList()->headerItem()->text(1), "    Connected at");
    w.AddClientRow("192.0.2.1", 1, 45000.5);
    w.AddClientRow("192.0.2.2", 2, 45000.5);
    w.AddClientRow("2001:db8::1", 1, 45000.5);
    EXPECT_EQ(w.ClientList()->topLevelItem(0)->text(0), "192.0.2.1");
    EXPECT_TRUE(w.ClientList()->topLevelItem(0)->text(1).startsWith("  "));
    EXPECT_TRUE(w.ClientList()->topLevelItem(0)->text(1).contains("12:00:00"));
    w.RemoveClientRow(1);
    EXPECT_EQ(RowNumbers(w), (QList<qint64>{2, 1}));
    EXPECT_EQ(w.ClientList()->topLevelItem(1)->text(0), "2001:db8::1");
    w.RemoveClientRow(99);
    EXPECT_EQ(RowNumbers(w), (QList<qint64>{2, 1}));
    w.ClearClientList();
    EXPECT_EQ(w.ClientList()->topLevelItemCount(), 0);
}

TEST_F(ServerWindowTest, SettingsLimitedToTheBoxesAndApplyEnabledByChange) {
    ServerWindow w(false);
    EXPECT_FALSE(w.ApplyButton()->isEnabled());
    TServerProgSettings s;
    s.FPort = 70000;
    s.FMaxClients = 0;
    s.FNoSleep = false;
    w.SetSettings(s);
    const TServerProgSettings shown = w.Settings();
    EXPECT_EQ(shown.FPort, 65500);
    EXPECT_EQ(shown.FMaxClients, 1);
    EXPECT_FALSE(shown.FNoSleep);
    EXPECT_TRUE(w.ApplyButton()->isEnabled());
    w.SetApplyEnabled(false);
    w.findChild<QSpinBox*>("spMaxClients")->setValue(3);
    EXPECT_TRUE(w.ApplyButton()->isEnabled());
}

TEST(ServerWindowTexts, VersionLabelTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.3", "Network Test Server\nVersion 1.2 Build 3"},
        {"1.0.0", "Network Test Server\nVersion 1.0 Build 0"},
        {"7", "Network Test Server\nVersion 7. Build "},
        {"", "Network Test Server\nVersion . Build "},
    };
    for (const auto& [version, text] : cases) EXPECT_EQ(VersionLabelText(version).toStdString(), text);
}

TEST(ServerWindowTexts, DateTimeTextOfOddValues) {
    EXPECT_TRUE(DateTimeText(45000.999999999).contains("23:59:59"));
    EXPECT_TRUE(DateTimeText(std::numeric_limits<double>::quiet_NaN()).isEmpty());
    EXPECT_TRUE(DateTimeText(std::numeric_limits<double>::infinity()).isEmpty());
    EXPECT_TRUE(DateTimeText(1e300).isEmpty());
}

TEST(ServerWindowTexts, DateTimeTextBeforeTheEpochCountsTheTimeForward) {
    const QLocale locale;
    const QString day = locale.toString(QDate(1899, 12, 29), QLocale::ShortFormat);
    const QString text = DateTimeText(-1.25);
    EXPECT_TRUE(text.startsWith(day + QLatin1Char(' '))) << text.toStdString();
    EXPECT_TRUE(text.contains("06:00:00")) << text.toStdString();
}

}  // namespace
}  // namespace kv
