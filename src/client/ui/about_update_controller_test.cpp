/*
 * Runs AboutUpdateController against a local HTTPS test server serving an update feed and a
 * package. The fixture builds the About page, replaces every hook with fixture state (fixed day,
 * light appearance, a closed counter, 1 ms delays) and makes the updater and controller only in
 * Make(), after each test has set the server's answers. Tests click the button and pump events
 * until it is enabled again or the window closed, then check texts, visibility, files kept and
 * request counts.
 */
#include "client/ui/about_update_controller.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <filesystem>

#include "client/ui/client_window.h"
#include "client/ui/release_notes_view.h"
#include "client/update/https_test_server.h"
#include "support/qt_widget_app.h"
#include "support/require_tool.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kToday = 46000;

// The feed carries the package's SHA-256 and puts `build` in the third version field, so with a
// running version of 1.2.300 a build of 301 is newer and 300 is the same.
QByteArray FeedFor(const QString& url, const QByteArray& package, int build) {
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    return QStringLiteral(
               "<update><info><datetime>46000</datetime><url>%1</url><content-1033>What's new:\n* faster "
               "www.example.com.</content-1033><fileversionA>1</fileversionA><fileversionB>2</fileversionB>"
               "<fileversionC>%2</fileversionC><sha256>%3</sha256></info></update>")
        .arg(url)
        .arg(build)
        .arg(digest)
        .toUtf8();
}

class AboutUpdateTest : public ::testing::Test {
  protected:
    // The test is skipped where the TLS test server cannot run; the updater trusts only the
    // server's own certificates.
    void SetUp() override {
        test::WidgetTestApp();
        KV_SKIP_WITHOUT(server.Available(), "no openssl or TLS backend for the test server");
        settings.baseAddress = server.Url("");
        settings.runningVersion = "1.2.300";
        settings.appName = "Korvelant";
        settings.downloadsFolder = QString::fromStdString(home.file("Downloads"));
        settings.tempFolder = QString::fromStdString(home.str());
        settings.trustedCertificates = server.Certificates();
        // showFile records the path and completes at once, so a kept package needs no real file
        // viewer.
        settings.showFile = [this](const QString& path, std::function<void()> done) {
            shown << path;
            done();
        };
        hooks.aboutPageCurrent = [this] { return aboutPage; };
        hooks.closing = [this] { return closing; };
        hooks.closeWindow = [this] { ++closed; };
        hooks.today = [] { return kToday; };
        hooks.dark = [] { return false; };
        // One millisecond for both delays keeps the timer continuations real but fast.
        hooks.minimumBusyMs = 1;
        hooks.autoCheckDelayMs = 1;
        box.setChecked(true);
        // Day 0 on the check box makes the automatic check's last day far in the past.
        box.setProperty("Tag", 0);
        BuildAboutPage(&page, about);
        // BuildAboutPage makes no badge, and the controller's constructor hides it, so it must be
        // set before Make().
        about.badge = &badge;
    }
    void Make() {
        updater = std::make_unique<TNetUpdater>(settings);
        controller = std::make_unique<AboutUpdateController>(about, &box, *updater, hooks);
    }
    void Serve(int build, const QByteArray& package) {
        server.Answer(kUpdateFeedPath, {200, FeedFor(server.Url("pkg"), package, build), true, {}});
        server.Answer("pkg", {200, package, true, {}});
    }
    // Clicks and waits until the button is usable again (or the window was closed).
    void ClickAndWait() {
        button().click();
        // Both hold straight after the click, because CheckUpdates sets the busy state before its
        // timer sends any request.
        EXPECT_FALSE(button().isEnabled());
        EXPECT_FALSE(indicator().isHidden());
        EXPECT_TRUE(test::RunEventsUntil([&] { return button().isEnabled() || closed > 0; }, 30s));
    }

    test::HttpsTestServer server;
    test::TempDir home{"kvabout"};
    UpdaterSettings settings;
    AboutUpdateHooks hooks;
    bool aboutPage = true;
    bool closing = false;
    int closed = 0;
    QStringList shown;
    QWidget page;
    AboutControls about;
    QLabel badge;
    QCheckBox box;
    QPushButton& button() { return *about.btUpdates; }
    QProgressBar& indicator() { return *about.aiUpdates; }
    QLabel& result() { return *about.lbUpdatesResult; }
    ReleaseNotesView& notes() { return *about.releaseNotes; }
    std::unique_ptr<TNetUpdater> updater;
    std::unique_ptr<AboutUpdateController> controller;
};

TEST_F(AboutUpdateTest, NewerBuildShowsNotesThenDownloadKeepsPackageAndCloses) {
    // Build 301 is newer than the running 1.2.300, so the first click finds it and the second
    // downloads it.
    Serve(301, "package bytes");
    Make();
    EXPECT_EQ(button().text(), "Check for Updates");
    EXPECT_TRUE(badge.isHidden());
    ClickAndWait();
    EXPECT_EQ(result().text(), "Update to version 1.2.301 is available.\nHere is what's new:");
    EXPECT_FALSE(result().isHidden());
    EXPECT_EQ(button().text(), "Download && Install");
    EXPECT_FALSE(badge.isHidden());
    EXPECT_TRUE(indicator().isHidden());
    EXPECT_TRUE(notes().HasNotes());
    EXPECT_FALSE(notes().isHidden());
    EXPECT_TRUE(notes().toHtml().contains("faster"));
    EXPECT_TRUE(notes().toHtml().contains("http://www.example.com"));

    ClickAndWait();
    EXPECT_EQ(closed, 1);
    // The package is kept in the downloads folder as the app name, a dash, the new version and
    // ".tar.gz".
    EXPECT_TRUE(fs::exists(home.file("Downloads/Korvelant-1.2.301.tar.gz")));
    EXPECT_EQ(shown.size(), 1);
    EXPECT_TRUE(indicator().isHidden());
}

TEST_F(AboutUpdateTest, EmptyPackageFailsAndOffersANewCheck) {
    // An empty package still has a digest in the feed, so the check succeeds and only the download
    // fails.
    Serve(301, {});
    Make();
    ClickAndWait();
    ASSERT_EQ(button().text(), "Download && Install");
    ClickAndWait();
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(result().text(),
              "Failed to download the update. Please try later or visit our website to download it.");
    EXPECT_EQ(button().text(), "Check for Updates");
    EXPECT_TRUE(button().isEnabled());
    EXPECT_TRUE(indicator().isHidden());
    // A failed download leaves no file behind.
    EXPECT_FALSE(fs::exists(home.file("Downloads/Korvelant-1.2.301.tar.gz")));
}

TEST_F(AboutUpdateTest, CheckResultsTable) {
    struct Case {
        const char* name;
        test::HttpAnswer feed;
        const char* text;
    } cases[] = {
        {"empty 200", {200, {}, true, {}}, "Failed to check for updates. Please try later."},
        {"not found", {404, "no", true, {}}, "Failed to check for updates. Please try later."},
        {"same build",
         {200, FeedFor("https://h/p", "x", 300), true, {}},
         "No updates have been found.\nYou are running the latest version. "},
    };
    // One controller serves all cases, so each case also shows that a previous result leaves no
    // badge, notes or changed button.
    Make();
    for (const Case& c : cases) {
        server.Answer(kUpdateFeedPath, c.feed);
        ClickAndWait();
        EXPECT_EQ(result().text(), c.text) << c.name;
        EXPECT_EQ(button().text(), "Check for Updates") << c.name;
        EXPECT_TRUE(badge.isHidden()) << c.name;
        EXPECT_TRUE(notes().isHidden()) << c.name;
        EXPECT_TRUE(indicator().isHidden()) << c.name;
    }
}

TEST_F(AboutUpdateTest, WithoutServiceTheButtonSaysSoAndNothingIsRequested) {
    // With no base address the updater has no service, which the button text below bears out.
    settings.baseAddress.clear();
    Make();
    EXPECT_EQ(button().text(), "No Update Service");
    EXPECT_FALSE(button().isEnabled());
    box.setProperty("Tag", 0);
    controller->Start();
    controller->CheckUpdates();
    // Pumps events for 50 ms so any queued automatic check would have had time to send a request.
    test::RunEventsUntil([] { return false; }, 50ms);
    EXPECT_EQ(server.Requests(kUpdateFeedPath), 0);
    EXPECT_TRUE(indicator().isHidden());
}

TEST_F(AboutUpdateTest, AutomaticCheckRunsOnlyWhenDue) {
    Serve(300, "x");
    Make();
    // Three calls that must not run: checked box but a recent day, unchecked box, then shut-down
    // begun; the request count of 1 later shows none of them fetched.
    box.setProperty("Tag", kToday - 2);
    controller->AutoCheckUpdates();
    box.setChecked(false);
    box.setProperty("Tag", kToday - 3);
    controller->AutoCheckUpdates();
    closing = true;
    box.setChecked(true);
    controller->AutoCheckUpdates();
    // The day stays at kToday - 3 because none of the three calls stored a day.
    EXPECT_EQ(box.property("Tag").toInt(), kToday - 3);
    EXPECT_TRUE(button().isEnabled());

    closing = false;
    // Start only queues the check, so the button is still enabled straight after it.
    controller->Start();  // a timer continuation, not a call from here
    EXPECT_TRUE(button().isEnabled());
    ASSERT_TRUE(test::RunEventsUntil([&] { return !result().text().isEmpty(); }, 30s));
    EXPECT_EQ(box.property("Tag").toInt(), kToday);
    EXPECT_EQ(server.Requests(kUpdateFeedPath), 1);

    // Even with the day reset, checkedThisRun_ from the check above stops another request.
    box.setProperty("Tag", 0);  // the user's check of this run counts too
    controller->AutoCheckUpdates();
    test::RunEventsUntil([] { return false; }, 50ms);
    EXPECT_EQ(server.Requests(kUpdateFeedPath), 1);
}

TEST_F(AboutUpdateTest, AutomaticCheckKeepsItsDayBeforeTheFeedIsReadAndLogsWhyItFailed) {
    // The day is kept before any byte of the feed is read: a feed the client cannot survive is then not
    // fetched again at the next start.
    std::vector<std::pair<int, int>> savedAtRequests;
    QStringList logged;
    hooks.saveCheckDay = [&](int day) {
        // Each save records how many feed requests the server had seen at that moment.
        savedAtRequests.emplace_back(day, server.Requests(kUpdateFeedPath));
    };
    hooks.log = [&](const QString& line) { logged << line; };
    server.Answer(kUpdateFeedPath, {200, FeedFor("http://h/p", "x", 301), true, {}});
    Make();
    controller->AutoCheckUpdates();
    ASSERT_TRUE(test::RunEventsUntil([&] { return button().isEnabled(); }, 30s));
    // The single pair shows the day was saved once, before the feed was requested at all.
    EXPECT_EQ(savedAtRequests, (std::vector<std::pair<int, int>>{{kToday, 0}}));
    EXPECT_EQ(result().text(), "Failed to check for updates. Please try later.");
    EXPECT_EQ(button().text(), "Check for Updates");
    // The package address here is http, so the updater refuses the update, and that reason reaches
    // the log with its prefix.
    EXPECT_EQ(logged,
              QStringList{"Update check: Update 1.2.301 is not offered: its package address is not https"});
}

TEST_F(AboutUpdateTest, WindowShowsTheNotesOnlyOnTheAboutPage) {
    Serve(301, "p");
    updater = std::make_unique<TNetUpdater>(settings);
    ClientWindow window;
    window.show();
    // The bound controller uses the window's own hooks, so the notes' visibility follows the
    // window's current section.
    BindAboutUpdates(window, *updater);
    AboutControls& a = window.about();
    EXPECT_EQ(a.btUpdates->text(), "Check for Updates");
    a.btUpdates->click();
    ASSERT_TRUE(test::RunEventsUntil([&] { return a.btUpdates->isEnabled(); }, 30s));
    EXPECT_EQ(a.btUpdates->text(), "Download && Install");
    EXPECT_TRUE(a.badge->isVisible());
    // The notes are loaded but hidden because the About page was not current when the check
    // finished.
    EXPECT_FALSE(a.releaseNotes->isVisible());  // found while the Dashboard was shown
    window.SelectSection(WindowSection::About);
    EXPECT_TRUE(a.releaseNotes->isVisible());
    window.SelectSection(WindowSection::Dashboard);
    EXPECT_FALSE(a.releaseNotes->isVisible());
    window.SelectSection(WindowSection::About);
    EXPECT_TRUE(a.releaseNotes->isVisible());
}

}  // namespace
}  // namespace kv
