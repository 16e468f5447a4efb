#include "server/gui/server_window.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>
#include <filesystem>
#include <limits>

#include "desktop/appearance.h"
#include "desktop/appearance_observer.h"
#include "desktop/appearance_source.h"
#include "desktop/fonts.h"
#include "desktop/log_view.h"
#include "support/fake_portal.h"
#include "support/look_compare.h"
#include "support/qt_widget_app.h"
#include "support/require_tool.h"
#include "support/user_input.h"

namespace kv {
namespace {

class ServerWindowTest : public ::testing::Test {
  protected:
    // Every test needs the application object before any widget is built.
    void SetUp() override { test::TestApp(); }

    // One entry per log block, since the plain text joins blocks with '\n'.
    static QStringList Lines(const ServerWindow& w) { return w.Log()->toPlainText().split('\n'); }
    // The numbers kept under kClientNumberRole, top row first.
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
    // Hidden because the window is not in debug mode, so only two lines remain.
    w.AddDebugLine("[10:00:00] hidden without debug");
    const QStringList lines = Lines(w);
    ASSERT_EQ(lines.size(), 2);
    // Accepts a one- or two-digit hour and any suffix after the seconds, such as a day-period
    // marker, since locales differ.
    const QRegularExpression stamped(R"(^\[\d{1,2}:\d{2}:\d{2}[^\]]*\] (first|second)$)");
    EXPECT_TRUE(stamped.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("] second"));
    // Appending leaves the earlier text in place rather than rebuilding it.
    EXPECT_EQ(w.Log()->document()->firstBlock(), firstBlock);
}

TEST_F(ServerWindowTest, LogKeepsItsNewestLinesUpToItsLimit) {
    ServerWindow w(true);
    constexpr int kBeyond = 25;
    // In debug mode lines get no stamp, so each block holds just its index.
    for (int i = 0; i < ServerWindow::kLogLineLimit + kBeyond; ++i) w.AddDebugLine(QString::number(i));
    // After 50,025 lines the first 25, "0" to "24", have been dropped, so the first block is "25"
    // and the last "50024".
    EXPECT_EQ(w.Log()->document()->blockCount(), ServerWindow::kLogLineLimit);
    EXPECT_EQ(w.Log()->document()->firstBlock().text(), QString::number(kBeyond));
    EXPECT_EQ(w.Log()->document()->lastBlock().text(),
              QString::number(ServerWindow::kLogLineLimit + kBeyond - 1));
}

TEST_F(ServerWindowTest, LineBreaksOfTheServiceBecomeLogLines) {
    ServerWindow w(false);
    // Three lines joined by CR LF, as the service sends them; each must become its own log line.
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
    // Each caption starts where its column's values start: the address without blanks, the time after two.
    EXPECT_EQ(w.ClientList()->headerItem()->text(0), "Remote IP Address");
    EXPECT_EQ(w.ClientList()->headerItem()->text(1), "  Connected at");
    // Number 1 appears twice, on the first and third rows; 45000.5 is noon, so each time cell
    // contains 12:00:00.
    w.AddClientRow("192.0.2.1", 1, 45000.5);
    w.AddClientRow("192.0.2.2", 2, 45000.5);
    w.AddClientRow("2001:db8::1", 1, 45000.5);
    EXPECT_EQ(w.ClientList()->topLevelItem(0)->text(0), "192.0.2.1");
    EXPECT_TRUE(w.ClientList()->topLevelItem(0)->text(1).startsWith("  "));
    EXPECT_TRUE(w.ClientList()->topLevelItem(0)->text(1).contains("12:00:00"));
    // Only the upper row numbered 1 goes, leaving 2 and then the IPv6 row.
    w.RemoveClientRow(1);
    EXPECT_EQ(RowNumbers(w), (QList<qint64>{2, 1}));
    EXPECT_EQ(w.ClientList()->topLevelItem(1)->text(0), "2001:db8::1");
    // An unknown number leaves the rows unchanged.
    w.RemoveClientRow(99);
    EXPECT_EQ(RowNumbers(w), (QList<qint64>{2, 1}));
    w.ClearClientList();
    EXPECT_EQ(w.ClientList()->topLevelItemCount(), 0);
}

TEST_F(ServerWindowTest, SettingsLimitedToTheBoxesAndApplyEnabledByChange) {
    ServerWindow w(false);
    EXPECT_FALSE(w.ApplyButton()->isEnabled());
    TServerProgSettings s;
    // Outside both ranges: 70000 clamps to the port maximum 65500 and 0 to the client minimum 1.
    s.FPort = 70000;
    s.FMaxClients = 0;
    s.FNoSleep = false;
    w.SetSettings(s);
    const TServerProgSettings shown = w.Settings();
    EXPECT_EQ(shown.FPort, 65500);
    EXPECT_EQ(shown.FMaxClients, 1);
    EXPECT_FALSE(shown.FNoSleep);
    // SetSettings changed the boxes, and that alone turned Apply on.
    EXPECT_TRUE(w.ApplyButton()->isEnabled());
    w.SetApplyEnabled(false);
    // 3 differs from the shown 1, so valueChanged fires and Apply comes back on.
    w.findChild<QSpinBox*>("spMaxClients")->setValue(3);
    EXPECT_TRUE(w.ApplyButton()->isEnabled());
}

// Typed into the shown window, a number past a box's maximum becomes that maximum, never the number
// with its last digit dropped.
TEST_F(ServerWindowTest, TypedNumbersPastTheMaximumBecomeTheMaximum) {
    // Each case runs in a fresh shown window: "65501" is one past the port maximum, "70000" far
    // past it, and "51" one past the client maximum.
    const struct {
        const char* box;
        const char* typed;
        int expected;
    } cases[] = {{"spPort", "65501", 65500}, {"spPort", "70000", 65500}, {"spMaxClients", "51", 50}};
    for (const auto& c : cases) {
        ServerWindow w(false);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        auto* box = w.findChild<QSpinBox*>(c.box);
        auto* edit = box->findChild<QLineEdit*>();
        QTest::mouseClick(edit, Qt::LeftButton);
        // Typing has to wait until the click has given the editor focus.
        ASSERT_TRUE(test::RunEventsUntil([&] { return edit->hasFocus(); }));
        // Ctrl+A selects the existing text so the typed digits replace it; the Tab below leaves
        // the box, which commits the value.
        QTest::keyClick(w.windowHandle(), Qt::Key_A, Qt::ControlModifier);
        test::TypeInto(w.windowHandle(), c.typed);
        QTest::keyClick(w.windowHandle(), Qt::Key_Tab);
        EXPECT_EQ(box->value(), c.expected) << c.box << " " << c.typed;
        // The bound itself is the expected value, so the check above means the typed number was
        // clamped to it.
        EXPECT_EQ(box->maximum(), c.expected);
    }
}

// In the shown list a caption's text and its values' text start within a few pixels of each other.
TEST_F(ServerWindowTest, TheClientListsCaptionsStartAboveTheirValues) {
    ServerWindow w(false);
    w.AddClientRow("192.0.2.1", 1, 45000.5);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTreeWidget* list = w.ClientList();
    const QFontMetrics rows(list->font()), header(list->header()->font());
    for (int column = 0; column < 2; ++column) {
        // Leading blanks only: "  Connected at" gives two blanks and "Remote IP Address" none.
        const auto blanks = [](const QString& t) { return t.left(t.size() - t.trimmed().size()); };
        const QString caption = list->headerItem()->text(column);
        const QString value = list->topLevelItem(0)->text(column);
        // The caption's text starts at the section's left edge plus its blanks in the header font.
        const int captionAt =
            list->header()->sectionViewportPosition(column) + header.horizontalAdvance(blanks(caption));
        // The value's text starts at the row's left plus the same section offset plus its blanks
        // in the row font.
        const int valueAt = list->visualItemRect(list->topLevelItem(0)).left() +
                            list->header()->sectionViewportPosition(column) +
                            rows.horizontalAdvance(blanks(value));
        // Allows six pixels for the header's and rows' own margins.
        EXPECT_LE(std::abs(captionAt - valueAt), 6) << column;
    }
}

// A line logged before the window shows and one longer than the log is wide: the shown log wraps and
// starts at its lines' time stamps, with nothing to scroll sideways.
TEST_F(ServerWindowTest, TheLogWrapsAndShowsTheStartOfItsLines) {
    ServerWindow w(false);
    // Both lines are logged before the window shows, so wrapping must also apply to text already
    // there.
    w.AddLogLine("The settings file was unusable and was moved aside as server_opt.txt.damaged");
    w.AddLogLine(
        "Listening on 192.0.2.1, 198.51.100.7, 203.0.113.9, 2001:db8::1, 2001:db8::2, "
        "2001:db8::3, fe80::1234:5678:9abc:def0 and every other address of this machine");
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QPlainTextEdit* log = w.Log();
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // Scrolled fully left, with no range left to scroll.
    EXPECT_EQ(log->horizontalScrollBar()->value(), log->horizontalScrollBar()->minimum());
    EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0) << "nothing runs off the right edge";
    const QTextBlock first = log->document()->firstBlock();
    // The first block starts within 10 pixels of the left, so its time stamp is visible.
    EXPECT_TRUE(log->cursorRect(QTextCursor(first)).left() < 10) << "the time stamp shows";
}

// The colour of the window's image at a point of one of its widgets.
QColor PixelOf(ServerWindow& w, QWidget* widget, QPoint at) {
    const QImage image = w.grab().toImage();
    // The grabbed image may be scaled by the device pixel ratio, so the point mapped into window
    // coordinates is scaled the same way.
    return image.pixelColor(widget->mapTo(&w, at) * image.devicePixelRatio());
}

TEST_F(ServerWindowTest, PatchedAtCreationAndOnEveryStyleChange) {
    // A fixed light appearance with an accent; the reference is kept so the test can switch it
    // after the observer takes ownership.
    auto owned = std::make_unique<FixedAppearanceSource>(Appearance{false, 0xFF007AFF});
    FixedAppearanceSource& source = *owned;
    AppearanceObserver observer(std::move(owned));
    // Started before the window is built, so the window is created under the light appearance.
    observer.Start();
    ServerWindow w(false);
    w.show();
    auto* header = w.ClientList()->header();
    auto* list = w.ClientList()->viewport();
    // Points near the bottom right of the empty viewport and in the right part of the header, away
    // from caption text, so they read the background.
    const QPoint inList(list->width() - 5, list->height() - 5);
    const QPoint inHeader(header->width() - 40, header->height() / 2);
    EXPECT_EQ(header->height(), 26);
    EXPECT_EQ(w.Log()->font().family(), MonospacedFont(12).family());
    EXPECT_EQ(w.Log()->font().pixelSize(), 12);
    // Patched label font: the system font size plus 2.
    EXPECT_EQ(w.findChild<QLabel*>("lblPort")->font().pixelSize(), Fonts().SystemFontSize + 2);
    EXPECT_EQ(PixelOf(w, list, inList), QColor(Qt::white));
    EXPECT_EQ(PixelOf(w, header, inHeader), QColor(Qt::white));

    // Switched to dark; the checks follow Set with no explicit event loop run.
    source.Set({true, 0xFF007AFF});
    EXPECT_EQ(PixelOf(w, list, inList), QColor(0x26, 0x26, 0x27));
    EXPECT_EQ(PixelOf(w, header, inHeader), QColor(0x2B, 0x2B, 0x2B));
    EXPECT_EQ(w.findChild<QLabel*>("lblPort")->palette().color(QPalette::WindowText),
              QColor(0xE0, 0xDF, 0xDF));
    // The version label keeps its grey in dark because ApplyWindowLook sets it after the patch.
    EXPECT_EQ(w.findChild<QLabel*>("lbVer")->palette().color(QPalette::WindowText), QColor(0x98, 0x98, 0x98));
    EXPECT_EQ(w.Log()->font().pixelSize(), 12);  // the look is applied again after the patcher
    EXPECT_EQ(header->height(), 26);

    // Back to light: the fixed white list colours return and label text goes black.
    source.Set({false, 0xFF007AFF});
    EXPECT_EQ(PixelOf(w, list, inList), QColor(Qt::white));
    EXPECT_EQ(PixelOf(w, header, inHeader), QColor(Qt::white));
    EXPECT_EQ(w.findChild<QLabel*>("lblPort")->palette().color(QPalette::WindowText), QColor(Qt::black));
}

TEST_F(ServerWindowTest, LogHasAnEmptyContextMenuAndKeepsItsTextOnCut) {
    ServerWindow w(false);
    w.show();
    // Text that looks like markup, to show it stays literal.
    w.AddLogLine("<b>x</b>");
    auto* log = qobject_cast<LogView*>(w.Log());
    ASSERT_NE(log, nullptr);
    auto* menu = w.findChild<QMenu*>("memEmpty");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().isEmpty());
    // A right click in the viewport; the empty menu must leave no popup open.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), log->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(log->viewport(), &event);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    log->selectAll();
    log->cut();  // read-only: nothing leaves the only copy of the log
    // The markup text is still there after the cut, unchanged.
    EXPECT_TRUE(w.Log()->toPlainText().endsWith("] <b>x</b>"));
}

TEST_F(ServerWindowTest, FrameIsSavedAndRestoredAndMissingHelpIsNoError) {
    // Named after the process id, so parallel runs do not share the file.
    const QString ini = QString::fromStdString(
        (std::filesystem::temp_directory_path() / ("kv_frame_" + std::to_string(::getpid()) + ".ini"))
            .string());
    QRect saved;
    {
        // Destroyed when the block ends, after its frame is saved.
        ServerWindow w(false);
        w.move(140, 90);
        w.show();
        saved = w.geometry();
        w.SaveFrame(ini);
    }
    ServerWindow restored(false);
    restored.RestoreFrame(ini);
    restored.show();
    EXPECT_EQ(restored.geometry(), saved);
    // With the file gone, the next restore has nothing to read.
    std::filesystem::remove(ini.toStdString());
    ServerWindow untouched(false);
    const QPoint before = untouched.pos();
    untouched.RestoreFrame(ini);  // no file: nothing changes
    EXPECT_EQ(untouched.pos(), before);

    EXPECT_TRUE(ServerWindow::HelpPath().ends_with("/korvelant.pdf"));
    // Triggered only when no document exists, so the test never opens a viewer.
    if (!std::filesystem::exists(ServerWindow::HelpPath())) {
        QAction* help = restored.findChild<QAction*>("mnuHelp");
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(help->shortcut(), QKeySequence(Qt::Key_F1));
        help->trigger();  // no document beside the program: nothing happens
    }
}

TEST(ServerWindowTexts, VersionLabelTable) {
    // A full version, zeros, a single part and an empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.3", "Network Test Server\nVersion 1.2 Build 3"},
        {"1.0.0", "Network Test Server\nVersion 1.0 Build 0"},
        {"7", "Network Test Server\nVersion 7. Build "},
        {"", "Network Test Server\nVersion . Build "},
    };
    for (const auto& [version, text] : cases) EXPECT_EQ(VersionLabelText(version).toStdString(), text);
}

TEST(ServerWindowTexts, DateTimeTextOfOddValues) {
    // Just short of the next day, it still shows 23:59:59 and does not roll over.
    EXPECT_TRUE(DateTimeText(45000.999999999).contains("23:59:59"));
    EXPECT_TRUE(DateTimeText(std::numeric_limits<double>::quiet_NaN()).isEmpty());
    EXPECT_TRUE(DateTimeText(std::numeric_limits<double>::infinity()).isEmpty());
    // NaN, infinity and 1e300 all fail the calendar check and give an empty text.
    EXPECT_TRUE(DateTimeText(1e300).isEmpty());
}

TEST(ServerWindowTexts, DateTimeTextBeforeTheEpochCountsTheTimeForward) {
    const QLocale locale;
    // -1.25 counts as 1899-12-29 at 06:00: the whole part picks the day and the fraction counts
    // forward from its start.
    const QString day = locale.toString(QDate(1899, 12, 29), QLocale::ShortFormat);
    const QString text = DateTimeText(-1.25);
    EXPECT_TRUE(text.startsWith(day + QLatin1Char(' '))) << text.toStdString();
    EXPECT_TRUE(text.contains("06:00:00")) << text.toStdString();
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The window as the screenshots show it: a client in the list and a few log lines.
void FillSample(ServerWindow& w) {
    // Default settings, one client, and log lines including a CR LF multi-line message.
    w.SetVersion("1.0.0");
    w.SetSettings(TServerProgSettings{});
    w.AddClientRow("192.0.2.17", 1, 46000.5);
    w.AddLogLine("Listening on port 32500 at the following addresses:\r\nIPv4: 0.0.0.0\r\nIPv6: ::");
    w.AddLogLine("Client 192.0.2.17 connected");
}

TEST(ServerWindowAppearance, ASwitchedWindowLooksLikeOneStartedInItsAppearance) {
    test::WidgetTestApp();
    test::PortalDesk desk;
    KV_SKIP_WITHOUT(desk.Available(), "no dbus-daemon: the portal stand-in needs a private bus");
    // Regions are compared by object name.
    const std::vector<QString> regions = {"moServerLog", "spPort",  "spMaxClients", "lvClients",
                                          "lblPort",     "btApply", "chkNoSleep",   "lbVer"};
    // Each case starts in one appearance and then switches one or more times.
    for (const auto& c : test::AppearanceCases()) {
        desk.Set(c.startDark, test::Rgb(0.0, 0.478, 1.0));
        AppearanceObserver observer(std::make_unique<PortalAppearanceSource>(desk.Program()));
        observer.Start();
        // The observer must already report the starting appearance before the window is built.
        ASSERT_EQ(CurrentAppearance().CurrentDarkMode, c.startDark) << c.what;
        ServerWindow switched(false);
        FillSample(switched);
        switched.show();
        // Each switch waits until the observer has seen it.
        for (const test::PortalSwitch& s : c.switches)
            ASSERT_TRUE(test::SwitchAndWait(desk, observer, s)) << c.what;
        // The new palette reaches the window itself through the event loop.
        ASSERT_TRUE(test::RunEventsUntil([&] {
            return switched.palette().color(QPalette::Window) ==
                   QApplication::palette().color(QPalette::Window);
        })) << c.what;
        // Built only after the switches, so it starts in the final appearance.
        ServerWindow started(false);
        FillSample(started);
        started.show();
        // An empty string means no region differs.
        EXPECT_EQ(test::CompareLooks(switched, started, regions), "") << c.what;
        // The log font is compared on its own, apart from the pixels.
        EXPECT_EQ(switched.Log()->font(), started.Log()->font()) << c.what;
    }
}

}  // namespace
}  // namespace kv
