/*
 * Tests TDownloader against a local HTTPS test server whose certificates the downloader is told to
 * trust. The fixture records each completion together with the temporary file's contents as the
 * callback saw them, plus every progress percentage. It then runs events until enough completions
 * have arrived. The tests cover parallel downloads, HTTP errors, unknown sizes, files planted at
 * the temporary path, redirect policy, size limits, cancelling, deadlines, the blocking fetch and
 * the cached Internet probe. Tests skip when the server cannot run.
 */
#include "client/update/downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "client/update/https_test_server.h"
#include "support/qt_app.h"
#include "support/require_tool.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// withLength false sends the body without a Content-Length; Redirect answers with the given status
// and target.
test::HttpAnswer Ok(const QByteArray& body, bool withLength = true) {
    return {200, body, withLength, {}};
}
test::HttpAnswer Redirect(int status, const QString& to) {
    return {status, {}, true, to.toUtf8()};
}

struct Completion {
    quint32 id = 0;
    bool success = false;
    QString error;
    QString tempPath;
    QString fileName;
    QByteArray content;  // the temporary file as the callback saw it
    bool existedInCallback = false;
};

class DownloaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestApp();
        KV_SKIP_WITHOUT(server.Available(), "no openssl or TLS backend for the test server");
        // These certificates replace the system's, so the test server's https answers are
        // accepted.
        downloader.SetTrustedCertificates(server.Certificates());
        downloader.FOnCompleted = [this](quint32 id, bool ok, const QString& error, const QString& path,
                                         const QString& name) {
            // The file is read inside the callback because the downloader removes it as soon as
            // the callback returns.
            Completion c{id, ok, error, path, name, {}, false};
            QFile f(path);
            c.existedInCallback = f.exists();
            if (f.open(QIODevice::ReadOnly)) c.content = f.readAll();
            done.push_back(c);
        };
        downloader.FOnProgress = [this](quint32, int percent) { progress.push_back(percent); };
    }
    bool WaitFor(std::size_t n) {
        // Returns false if the count is not reached within 30 s, which fails the ASSERTs that call
        // it.
        return test::RunEventsUntil([&] { return done.size() >= n; }, 30s);
    }

    test::HttpsTestServer server;
    test::TempDir folder{"kvdl"};
    // Declared after folder and server, so the downloader is destroyed first: its transfers end
    // and its files go before the folder and server do.
    TDownloader downloader{QString::fromStdString(folder.str())};
    std::vector<Completion> done;
    std::vector<int> progress;
};

TEST_F(DownloaderTest, ParallelDownloadsGetTheirOwnFiles) {
    server.Answer("a.bin", Ok(QByteArray(100000, 'a')));
    server.Answer("b.bin", Ok("bee"));
    const quint32 a = downloader.StartDownloadAsync(server.Url("a.bin"));
    const quint32 b = downloader.StartDownloadAsync(server.Url("b.bin"));
    // A fresh downloader numbers its downloads 1 and 2 here.
    EXPECT_NE(a, b);
    ASSERT_TRUE(WaitFor(2));
    ASSERT_NE(done[0].tempPath, done[1].tempPath);
    // Completions may arrive in either order, so each is matched by its identifier.
    for (const Completion& c : done) {
        EXPECT_TRUE(c.success) << c.error.toStdString();
        EXPECT_EQ(c.content, c.id == a ? QByteArray(100000, 'a') : QByteArray("bee"));
        EXPECT_EQ(c.fileName, c.id == a ? "a.bin" : "b.bin");
        EXPECT_EQ(c.tempPath, downloader.TempFilePath(c.id));
        EXPECT_TRUE(c.tempPath.startsWith(QString::fromStdString(folder.str()) + "/RVDL" +
                                          downloader.UniqueInstanceID() + "-"));
        // The downloader removes the file only after the callback has returned.
        EXPECT_FALSE(QFile::exists(c.tempPath));  // removed after the callback
    }
    // The lengths are announced, so the last report of each download reaches 100.
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(DownloaderTest, NotFoundIsAnHttpErrorAndLeavesNoFile) {
    const quint32 id = downloader.StartDownloadAsync(server.Url("missing"));
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(done[0].id, id);
    EXPECT_FALSE(done[0].success);
    EXPECT_EQ(done[0].error, "HTTP Error 404");
    // A failed download still hands over its file, which holds what arrived.
    EXPECT_TRUE(done[0].existedInCallback);
    EXPECT_FALSE(QFile::exists(done[0].tempPath));
}

TEST_F(DownloaderTest, UnknownSizeReportsZeroProgress) {
    // No Content-Length header: 300000 bytes arrive over several reads, and each report gives 0.
    server.Answer("stream", Ok(QByteArray(300000, 's'), false));
    downloader.StartDownloadAsync(server.Url("stream"));
    ASSERT_TRUE(WaitFor(1));
    EXPECT_TRUE(done[0].success) << done[0].error.toStdString();
    EXPECT_EQ(done[0].content.size(), 300000);
    ASSERT_FALSE(progress.empty());
    for (int p : progress) EXPECT_EQ(p, 0);
}

TEST_F(DownloaderTest, PlantedLinkOrFileIsAFailureAndStaysUntouched) {
    server.Answer("x", Ok("payload"));
    const std::string target = folder.file("target");
    std::ofstream(target) << "precious";
    // Identifiers of a fresh downloader are predictable, so a link and a plain file can be planted
    // where downloads 1 and 2 will open.
    ASSERT_EQ(::symlink(target.c_str(), downloader.TempFilePath(1).toLocal8Bit().constData()), 0);
    std::ofstream(downloader.TempFilePath(2).toStdString()) << "someone else's";

    downloader.StartDownloadAsync(server.Url("x"));
    downloader.StartDownloadAsync(server.Url("x"));
    ASSERT_TRUE(WaitFor(2));
    for (const Completion& c : done) EXPECT_FALSE(c.success) << c.id;
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    EXPECT_TRUE(fs::is_symlink(downloader.TempFilePath(1).toStdString()));
    EXPECT_TRUE(fs::exists(downloader.TempFilePath(2).toStdString()));
    // Both downloads fail at the open, before any request is sent.
    EXPECT_EQ(server.Requests("x"), 0);
}

TEST_F(DownloaderTest, RedirectToPlainHttpIsRefused) {
    // Download 1 is sent from https to plain http; download 2 is sent from https to https.
    server.Answer("moved", Redirect(302, server.PlainUrl("moved")));
    server.Answer("here", Redirect(301, server.Url("final")));
    server.Answer("final", Ok("arrived"));
    downloader.StartDownloadAsync(server.Url("moved"));
    downloader.StartDownloadAsync(server.Url("here"));
    ASSERT_TRUE(WaitFor(2));
    for (const Completion& c : done) {
        if (c.id == 1) {
            EXPECT_FALSE(c.success);
        } else {
            EXPECT_TRUE(c.success) << c.error.toStdString();  // https to https is followed
            EXPECT_EQ(c.content, "arrived");
        }
    }
    // No plain connection at all: the refused redirect is never followed, not even partly.
    EXPECT_EQ(server.PlainConnections(), 0);
}

TEST_F(DownloaderTest, SizeLimitAndCancelEndAsFailures) {
    server.Answer("big", Ok(QByteArray(200000, 'b')));
    // A limit of 1000 bytes against a 200000-byte body, so the data itself ends the download.
    const quint32 big = downloader.StartDownloadAsync(server.Url("big"), 1000);
    ASSERT_TRUE(WaitFor(1));
    // Started only now: a download cancelled while the first connection to a host is still being set up
    // holds up the one queued behind it until its time-out (the network stack's doing, not a fault here).
    const quint32 cancelled = downloader.StartDownloadAsync(server.Url("big"));
    // Cancelled right after it starts; it completes as a failure like any other.
    downloader.CancelDownload(cancelled);
    ASSERT_TRUE(WaitFor(2));
    for (const Completion& c : done) {
        EXPECT_FALSE(c.success) << c.id;
        EXPECT_FALSE(QFile::exists(c.tempPath));
        if (c.id == big) {
            EXPECT_EQ(c.error, "The download is larger than 1000 bytes");
        }
    }
}

TEST_F(DownloaderTest, DeadlineEndsADownloadThatKeepsTrickling) {
    // A byte every 100 ms never trips the 10 s transfer time-out; the whole download's deadline ends it.
    server.Answer("drip", {200, QByteArray(1000, 'd'), true, {}, 100});
    server.Answer("quick", Ok("fast"));
    // 1000 bytes at one byte per 100 ms would take about 100 s; the 1000 ms deadline ends it, and
    // its message reads "1 s".
    const quint32 drip = downloader.StartDownloadAsync(server.Url("drip"), 0, 1000);
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(done[0].id, drip);
    EXPECT_FALSE(done[0].success);
    EXPECT_EQ(done[0].error, "The download did not finish within 1 s");
    EXPECT_FALSE(QFile::exists(done[0].tempPath));
    // A download that ends inside its deadline is not touched by it.
    downloader.StartDownloadAsync(server.Url("quick"), 0, 60000);
    ASSERT_TRUE(WaitFor(2));
    EXPECT_TRUE(done[1].success) << done[1].error.toStdString();
    EXPECT_EQ(done[1].content, "fast");
}

TEST_F(DownloaderTest, BlockingFetchRunsOffTheMainThread) {
    server.Answer("feed", Ok("content"));
    server.Answer("empty", Ok({}));
    // On the main thread the call fails at once and sends no request.
    const auto onMain = downloader.GetURLContentsSync(server.Url("feed"), 10);
    ASSERT_FALSE(onMain.ok());
    EXPECT_EQ(onMain.error().message, "A blocking fetch must not run on the main thread");

    std::optional<Result<QByteArray>> feed, empty, missing;
    // Three fetches in turn on one worker thread: a body, a 200 with an empty body, and a missing
    // path.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        feed = downloader.GetURLContentsSync(server.Url("feed"), 10);
        empty = downloader.GetURLContentsSync(server.Url("empty"), 10);
        missing = downloader.GetURLContentsSync(server.Url("gone"), 10);
    }));
    worker->start();
    // The main thread keeps processing events while it waits rather than blocking in wait() at
    // once.
    ASSERT_TRUE(test::RunEventsUntil([&] { return worker->isFinished(); }, 60s));
    worker->wait();
    ASSERT_TRUE(feed && empty && missing);
    ASSERT_TRUE(feed->ok()) << feed->error().message;
    EXPECT_EQ(feed->value(), "content");
    ASSERT_FALSE(empty->ok());
    // The empty 200 is an error whose code is the status itself.
    EXPECT_EQ(empty->error().message, "HTTP Error 200");
    EXPECT_EQ(empty->error().code, 200);
    ASSERT_FALSE(missing->ok());
    EXPECT_EQ(missing->error().message, "HTTP Error 404");
    EXPECT_EQ(missing->error().code, 404);
}

TEST_F(DownloaderTest, InternetProbeAnswersOnTheNextCall) {
    server.Answer("probe", Ok("yes"));
    // The first call only starts the probe, so it returns false.
    EXPECT_FALSE(downloader.InternetAvailable(server.Url("probe"), false));
    EXPECT_TRUE(
        test::RunEventsUntil([&] { return downloader.InternetAvailable(server.Url("probe"), false); }, 30s));
    // reset clears the kept answer, so this call returns false even though the server answers.
    EXPECT_FALSE(downloader.InternetAvailable(server.Url("probe"), true));
    EXPECT_TRUE(test::RunEventsUntil([&] { return !downloader.ProbeRunning(); }, 30s));
    // The probe started by the reset call has finished, so the kept answer is true again.
    EXPECT_TRUE(downloader.InternetAvailable(server.Url("probe"), false));
    // Waits for the probe that the previous call started, so none is left running when the test
    // ends.
    EXPECT_TRUE(test::RunEventsUntil([&] { return !downloader.ProbeRunning(); }, 30s));
}

}  // namespace
}  // namespace kv
