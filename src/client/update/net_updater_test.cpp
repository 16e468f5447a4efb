/*
 * Tests TNetUpdater end to end against HttpsTestServer. Each fixture test builds an updater that
 * trusts only the server's certificate, keeps packages under a temporary Downloads folder and
 * records shown paths instead of opening a file manager. Check and Download each start one
 * asynchronous call and pump events until its callback fires. The cases cover a verified package
 * replacing a planted symlink, a digest mismatch, packages without https or a digest, empty
 * bodies, failed or unreadable feeds, a trickling feed, a package over the cap, and no service.
 */
#include "client/update/net_updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <filesystem>
#include <fstream>
#include <optional>

#include "client/update/https_test_server.h"
#include "support/qt_app.h"
#include "support/require_tool.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds a feed for version 1.2.<build>; the default 301 is newer than the fixture's running
// 1.2.300. A null digest leaves the sha256 element out.
QByteArray FeedFor(const QString& url, const QString& sha256, int build = 301) {
    QString digest = sha256.isNull() ? QString() : QStringLiteral("<sha256>%1</sha256>").arg(sha256);
    return QStringLiteral(
               "<update><info><datetime>46000</datetime><url>%1</url><content-1033>* new</content-1033>"
               "<fileversionA>1</fileversionA><fileversionB>2</fileversionB><fileversionC>%2</fileversionC>%3"
               "</info></update>")
        .arg(url)
        .arg(build)
        .arg(digest)
        .toUtf8();
}

QString Sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Counts directory entries and gives 0 when the folder is missing, so "nothing left behind" also
// holds for a folder that was never made.
int Entries(const std::string& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    return ec ? 0 : static_cast<int>(std::distance(it, fs::directory_iterator()));
}

class NetUpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestApp();
        // Every fixture test is skipped when the server could not start.
        KV_SKIP_WITHOUT(server.Available(), "no openssl or TLS backend for the test server");
        MakeUpdater([](UpdaterSettings&) {});
    }
    // Each test may change the settings through `change` before the updater is built.
    void MakeUpdater(const std::function<void(UpdaterSettings&)>& change) {
        UpdaterSettings s;
        s.baseAddress = server.Url("");
        s.runningVersion = "1.2.300";
        s.appName = "Korvelant Client";
        s.downloadsFolder = QString::fromStdString(downloads.file("Downloads"));
        s.tempFolder = QString::fromStdString(temp.str());
        s.trustedCertificates = server.Certificates();
        // Records the path and reports the request as made at once, so no file manager is
        // involved.
        s.showFile = [this](const QString& path, std::function<void()> done) {
            shown << path;
            done();
        };
        change(s);
        updater = std::make_unique<TNetUpdater>(s);
    }
    void ServeFeed(const QByteArray& feed) { server.Answer(kUpdateFeedPath, {200, feed, true, {}}); }
    TParsedResult Check() {
        std::optional<TParsedResult> result;
        updater->GetUpdateInfo([&](const TParsedResult& r) { result = r; });
        EXPECT_TRUE(test::RunEventsUntil([&] { return result.has_value(); }, 30s));
        return result.value_or(TParsedResult{});
    }
    std::optional<bool> Download() {
        std::optional<bool> result;
        updater->DownloadUpdate([&](bool ok) { result = ok; });
        EXPECT_TRUE(test::RunEventsUntil([&] { return result.has_value(); }, 30s));
        return result;
    }
    // The name PackageFileName gives for "Korvelant Client" with version 1.2.301.
    std::string PackagePath() const { return downloads.file("Downloads/Korvelant-1.2.301.tar.gz"); }

    test::HttpsTestServer server;
    test::TempDir downloads{"kvhome"};
    test::TempDir temp{"kvtmp"};
    std::unique_ptr<TNetUpdater> updater;
    QStringList shown;
};

TEST_F(NetUpdaterTest, VerifiedPackageLandsInDownloadsAndIsOnlyShown) {
    const QByteArray package(50000, 'p');
    server.Answer("pkg/k.tar.gz", {200, package, true, {}});
    // Upper-case hex, which the digest comparison must accept.
    ServeFeed(FeedFor(server.Url("pkg/k.tar.gz"), Sha256Of(package).toUpper()));
    // A link planted under the package's name is replaced, never written through.
    const std::string elsewhere = downloads.file("elsewhere");
    std::ofstream(elsewhere) << "keep";
    fs::create_directories(downloads.file("Downloads"));
    // A symlink at the package's path points to a file outside the Downloads folder.
    fs::create_symlink(elsewhere, PackagePath());

    const TParsedResult r = Check();
    ASSERT_TRUE(r.aSuccess) << r.aText.toStdString();
    EXPECT_TRUE(r.aNewerFound);
    EXPECT_EQ(updater->PackageFileName(), "Korvelant-1.2.301.tar.gz");
    EXPECT_EQ(Download(), std::optional<bool>(true));

    ASSERT_FALSE(fs::is_symlink(PackagePath()));
    std::ifstream in(PackagePath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), package.toStdString());
    struct stat st {};
    ASSERT_EQ(::stat(PackagePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);  // nothing here is made executable
    std::ifstream kept(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    EXPECT_EQ(shown, QStringList{QString::fromStdString(PackagePath())});
    // The downloader's temporary folder is empty afterwards.
    EXPECT_EQ(Entries(temp.str()), 0);
}

TEST_F(NetUpdaterTest, DigestMismatchLeavesNothingBehind) {
    server.Answer("pkg/k.tar.gz", {200, "tampered", true, {}});
    ServeFeed(FeedFor(server.Url("pkg/k.tar.gz"), Sha256Of("original")));
    ASSERT_TRUE(Check().aNewerFound);
    EXPECT_EQ(Download(), std::optional<bool>(false));
    // Exactly one request was made: a mismatch is not retried.
    EXPECT_EQ(server.Requests("pkg/k.tar.gz"), 1);
    EXPECT_EQ(Entries(downloads.file("Downloads")), 0);
    EXPECT_EQ(Entries(temp.str()), 0);
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(NetUpdaterTest, PackageWithoutHttpsOrDigestIsNeitherOfferedNorFetched) {
    server.Answer("pkg/k.tar.gz", {200, "p", true, {}});
    // Same server and path but http, which the offer check refuses.
    const QString plain = server.Url("pkg/k.tar.gz").replace("https:", "http:");
    const struct {
        QByteArray feed;
        QString reason;
    } cases[] = {
        {FeedFor(plain, Sha256Of("p")), "Update 1.2.301 is not offered: its package address is not https"},
        {FeedFor(server.Url("pkg/k.tar.gz"), QString()),
         "Update 1.2.301 is not offered: the feed gives no sha256 digest for its package"},
        {FeedFor(server.Url("pkg/k.tar.gz"), "not-a-digest"),
         "Update 1.2.301 is not offered: the feed gives no sha256 digest for its package"},
    };
    for (const auto& c : cases) {
        ServeFeed(c.feed);
        const TParsedResult r = Check();
        EXPECT_FALSE(r.aSuccess);
        EXPECT_FALSE(r.aNewerFound);
        EXPECT_EQ(r.aText, c.reason);
        // The refused feed's address or digest is still stored, and DownloadUpdate's own checks
        // refuse it as well.
        EXPECT_EQ(Download(), std::optional<bool>(false));
    }
    // The package path is never requested in any of the three cases.
    EXPECT_EQ(server.Requests("pkg/k.tar.gz"), 0);
    EXPECT_EQ(Entries(downloads.file("Downloads")), 0);
}

TEST_F(NetUpdaterTest, EmptyAnswersAreFailures) {
    // An empty feed body is a fetch failure.
    ServeFeed({});
    const TParsedResult empty = Check();
    EXPECT_FALSE(empty.aSuccess);

    server.Answer("pkg/k.tar.gz", {200, {}, true, {}});
    // The digest matches the empty body, yet keepPackage refuses a zero-size file.
    ServeFeed(FeedFor(server.Url("pkg/k.tar.gz"), Sha256Of({})));
    ASSERT_TRUE(Check().aNewerFound);
    EXPECT_EQ(Download(), std::optional<bool>(false));
    EXPECT_EQ(Entries(downloads.file("Downloads")), 0);
}

TEST_F(NetUpdaterTest, FailedFetchAndBadFeedAreFailures) {
    // Nothing answers the feed path yet, so the server's default 404 applies.
    EXPECT_FALSE(Check().aSuccess);  // 404
    // A feed holding only a non-numeric version part must also fail.
    ServeFeed("<update><info><fileversionC>x</fileversionC></info></update>");
    EXPECT_FALSE(Check().aSuccess);
    // Build 300 equals the running version: success, but nothing newer.
    ServeFeed(FeedFor(server.Url("p"), Sha256Of("p"), 300));
    const TParsedResult same = Check();
    EXPECT_TRUE(same.aSuccess);
    EXPECT_FALSE(same.aNewerFound);
}

TEST_F(NetUpdaterTest, FetchesThatTrickleOrGrowPastTheCapFailAndLeaveNothing) {
    // Each byte comes well inside the transfer time-out; only the whole fetch's deadline ends it.
    MakeUpdater([](UpdaterSettings& s) {
        s.feedDeadlineMs = 1500;
        s.maxPackageBytes = 4000;
    });
    // The feed drips one byte every 100 ms, so its few hundred bytes need far longer than the 1500
    // ms deadline.
    server.Answer(kUpdateFeedPath, {200, FeedFor(server.Url("p"), Sha256Of("p")), true, {}, 100});
    const TParsedResult dripped = Check();
    EXPECT_FALSE(dripped.aSuccess);

    // 5000 bytes exceed the 4000-byte cap set above, so the download fails even though the digest
    // would match.
    const QByteArray package(5000, 'p');
    server.Answer("pkg/k.tar.gz", {200, package, true, {}});
    ServeFeed(FeedFor(server.Url("pkg/k.tar.gz"), Sha256Of(package)));
    ASSERT_TRUE(Check().aNewerFound);
    EXPECT_EQ(Download(), std::optional<bool>(false));
    EXPECT_EQ(Entries(downloads.file("Downloads")), 0);
    EXPECT_EQ(Entries(temp.str()), 0);
    EXPECT_TRUE(shown.isEmpty());
}

// Without a base address GetUpdateInfo still answers, but only after it has returned; an http base
// is refused before any request.
TEST(NetUpdater, WithoutServiceNothingIsRequested) {
    test::TestApp();
    UpdaterSettings s;
    s.runningVersion = "1.0.0";
    TNetUpdater updater(s);
    EXPECT_FALSE(updater.HasService());
    EXPECT_TRUE(updater.FeedURL().isEmpty());
    std::optional<TParsedResult> result;
    updater.GetUpdateInfo([&](const TParsedResult& r) { result = r; });
    EXPECT_FALSE(result.has_value());  // never before the call has returned
    ASSERT_TRUE(test::RunEventsUntil([&] { return result.has_value(); }, 10s));
    EXPECT_FALSE(result->aSuccess);

    s.baseAddress = "http://127.0.0.1:1/";
    TNetUpdater plain(s);
    // The base and kUpdateFeedPath are joined with exactly one slash between them.
    EXPECT_EQ(plain.FeedURL(), "http://127.0.0.1:1/update/kv.linux.xml");
    result.reset();
    plain.GetUpdateInfo([&](const TParsedResult& r) { result = r; });
    ASSERT_TRUE(test::RunEventsUntil([&] { return result.has_value(); }, 10s));
    EXPECT_FALSE(result->aSuccess);
}

}  // namespace
}  // namespace kv
