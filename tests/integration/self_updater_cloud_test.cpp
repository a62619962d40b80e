// The self-update cycle against the development cloud's update endpoint, with packages signed by the
// real minisign tool at test time and installed into a temporary installation.
#include "async/qt_clock.h"
#include "net/curl_http_client.h"
#include "ui/update_texts.h"
#include "updater/process_restart.h"
#include "updater/qt_self_updater.h"
#include "updater/staged_executable.h"
#include "updater/update_checker.h"

#include "coro.h"
#include "devcloud.h"
#include "update_test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <numeric>
#include <vector>

namespace nv::updater {
namespace {

using nv::net::CurlHttpClient;
using namespace update_test;

using test::DevCloud;
using Kind = updater::UpdateState::Kind;

// The cloud is shared by the suite, while the client, the clock and the restart recorder are new
// for each test. As fixture members they outlive the updaters that the test bodies create with
// them.
class SelfUpdaterCloudTest : public InstallationTest {
protected:
    // GoogleTest calls the most derived version of these static functions and no other, so the
    // base class's set-up has to be called by hand. The tear-down runs in the opposite order.
    static void SetUpTestSuite() {
        InstallationTest::SetUpTestSuite();
        cloud = std::make_unique<DevCloud>();
        cloud->start();
    }
    static void TearDownTestSuite() {
        cloud.reset();
        InstallationTest::TearDownTestSuite();
    }

    void SetUp() override {
        // The cloud outlives a test, so a release or a fault left by the one before is cleared
        // first.
        cloud->reset();
        cloud->withdrawRelease();
        InstallationTest::SetUp();
    }

    // A release that passes every check: newer than the running 1.4.3 and signed over exactly
    // these bytes. The comment that sign() adds by default fits version 1.5.0, so a test that
    // changes the version or the package has to think of the signature too.
    DevCloud::Release release(const QByteArray& package = kNewProgram) const {
        DevCloud::Release r;
        r.version = QStringLiteral("1.5.0");
        r.package = package;
        r.signature = sign(package);
        return r;
    }

    // `key` names one of the test key pairs; publicKey() turns it into the setting's text.
    std::unique_ptr<QtSelfUpdater> updater(const QString& key = QStringLiteral("trusted")) {
        return updaterTrusting(publicKey(key));
    }
    // `keys`: the public key setting as the build gives it.
    std::unique_ptr<QtSelfUpdater> updaterTrusting(const QString& keys) {
        // Platform and running version are fixed here, so the tests do not depend on the machine.
        // The updater fills in the placeholders: the request goes to
        // /api/updates/linux/x86_64/1.4.3.
        return std::make_unique<QtSelfUpdater>(
            http, clock, restart,
            SelfUpdaterSettings{cloud->baseUrl() + "/api/updates/{{target}}/{{arch}}/{{current_version}}",
                                keys, ReleaseTarget{"linux", "x86_64", std::nullopt, "1.4.3"}, program()});
    }

    static inline std::unique_ptr<DevCloud> cloud;
    // The scope has a single pattern, for the local cloud's port. It has to cover both the update
    // endpoint and the package downloads.
    net::CurlHttpClient http{net::UrlScope({QStringLiteral("http://127.0.0.1:%1/*").arg(DevCloud::kPort)})};
    async::QtClock clock;
    // Counts the restarts asked for without carrying them out, so the test process lives on to
    // look at the result.
    RecordedRestart restart;
};

// What the user sees when a check ends without an update, and that nothing of the installation
// changed.
TEST_F(SelfUpdaterCloudTest, ChecksThatEndWithoutAnUpdateLeaveTheProgramAlone) {
    QByteArray tampered = kNewProgram;
    // The replacement has the same length, so the size cannot give the change away; it takes the
    // signature to do that.
    tampered.replace("new", "bad");
    const QString genuine = sign(kNewProgram);
    const struct {
        const char* name;
        std::function<void(DevCloud::Release&)> shape; // none: nothing is published
        // The name of the key the updater trusts, not the one the release is signed with.
        const char* key;
        Kind kind;
        const char* detail; // the start of the settings cell's tooltip
        // Shows how far the cycle got. It is 0 where the description is enough to refuse, which
        // includes a signature naming an untrusted key. It is 1 where the package itself is
        // needed, and also for the signed version, which is compared after the download.
        int downloads;
    } cases[] = {
        {"nothing published", {}, "trusted", Kind::Current, "Checked ", 0},
        {"the running version", [](auto& r) { r.version = "1.4.3"; }, "trusted", Kind::Current, "Checked ",
         0},
        {"an older version", [](auto& r) { r.version = "1.4.3-rc.2"; }, "trusted", Kind::Current, "Checked ",
         0},
        {"no url", [](auto& r) { r.omitUrl = true; }, "trusted", Kind::Failed,
         "the `url` field was not set on the updater response", 0},
        {"no url for the platform",
         [](auto& r) {
             // Puts the release under an entry for its platform instead of at the top level, so
             // the missing url has to be noticed there as well.
             r.platform = "linux-x86_64";
             r.omitUrl = true;
         },
         "trusted", Kind::Failed, "the `url` field was not set on the updater response", 0},
        {"no signature", [](auto& r) { r.omitSignature = true; }, "trusted", Kind::Failed,
         "the `signature` field was not set on the updater response", 0},
        {"unreadable pub_date", [](auto& r) { r.pubDate = "June 1st"; }, "trusted", Kind::Failed,
         "invalid value for `pub_date`: ", 0},
        {"tampered package",
         [&](auto& r) {
             r.package = tampered;
             // The signature of the untouched package: its key is the trusted one, so the mismatch
             // shows when the downloaded bytes are checked.
             r.signature = genuine;
         },
         "trusted", Kind::Failed,
         "the update package failed its signature check: signature verification failed", 1},
        {"signed with another key", [&](auto& r) { r.signature = sign(kNewProgram, "other"); }, "trusted",
         Kind::Failed, "the update package failed its signature check: signature made with key ", 0},
        {"the program trusts another key", [](auto&) {}, "other", Kind::Failed,
         "the update package failed its signature check: signature made with key ", 0},
        // The release description is unsigned; only the signed comment says what the package is.
        {"an older signed package offered as newer",
         [&](auto& r) {
             // Key and signature are both good here. Without comparing the signed comment with the
             // offered version, the old 1.2.0 package would be installed as 9.9.9.
             r.version = "9.9.9";
             r.signature = sign(kNewProgram, "trusted", "nordvane-link 1.2.0 linux-x86_64");
         },
         "trusted", Kind::Failed,
         "the update package failed its signature check: the signed version \"nordvane-link 1.2.0 "
         "linux-x86_64\" does not match \"nordvane-link 9.9.9 linux-x86_64\"",
         1},
        {"an older signed package under its own version",
         [&](auto& r) {
             // 1.5.0 is newer than the running version, so the update is offered and downloaded.
             // The signed comment says 1.2.0, and that ends it.
             r.version = "1.5.0";
             r.signature = sign(kNewProgram, "trusted", "nordvane-link 1.2.0 linux-x86_64");
         },
         "trusted", Kind::Failed, "the update package failed its signature check: the signed version ", 1},
        {"a package signed for another platform",
         [&](auto& r) { r.signature = sign(kNewProgram, "trusted", "nordvane-link 1.5.0 darwin-aarch64"); },
         "trusted", Kind::Failed, "the update package failed its signature check: the signed version ", 1},
        {"a signed comment that does not parse",
         [&](auto& r) {
             // The usual form of a minisign comment, with a time and a file name, holds no version
             // to compare. It is refused, not let through.
             r.signature = sign(kNewProgram, "trusted", "timestamp:1765900000\tfile:nordvane-link");
         },
         "trusted", Kind::Failed, "the update package failed its signature check: the signed version ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The download counts expected above are per case, and a case without a shape needs the
        // cloud to have no release at all.
        cloud->withdrawRelease();
        if (c.shape) {
            // Starts from a release that would install, so what the case changes is the one reason
            // for its outcome.
            DevCloud::Release r = release();
            c.shape(r);
            cloud->publishRelease(r);
        }
        const auto self = updater(c.key);
        updater::UpdateChecker checker(*self, clock);
        test::runTask(checker.checkForUpdates());

        EXPECT_EQ(checker.state().kind, c.kind);
        EXPECT_EQ(ui::updateLabel(checker.state()), c.kind == Kind::Current ? "Up to date" : "Check failed");
        const QString detail = ui::updateDetail(checker.state());
        // Only the start is compared, as some of the expected texts are just the fixed beginning
        // of a longer message.
        EXPECT_TRUE(detail.startsWith(QString::fromUtf8(c.detail))) << detail.toStdString();
        EXPECT_EQ(cloud->releaseDownloads(), c.downloads);
        EXPECT_EQ(restart.calls, 0);
        EXPECT_EQ(readAll(program()), kOldProgram);
        EXPECT_EQ(installationFiles(), QStringList{"nordvane-link"}) << "no staged file or kept version left";
    }
}

TEST_F(SelfUpdaterCloudTest, AnUpdateIsInstalledAndTheProgramRestarted) {
    const struct {
        const char* name;
        QString platform;
        QString signer;
        bool twoKeys; // the setting during a key rotation: the current key and the next
    } cases[] = {
        {"top-level location", "", "trusted", false},
        {"per-platform location", "linux-x86_64", "trusted", false},
        {"signed with the next key of a rotation", "", "other", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has left the new program in place, the old one beside it and a counted
        // restart. All three are put back, or the later cases would prove nothing.
        writeAll(program(), kOldProgram, executable());
        QFile::remove(previousVersionPath(program()));
        restart.calls = 0;
        DevCloud::Release r = release();
        r.platform = c.platform;
        r.signature = sign(r.package, c.signer);
        cloud->publishRelease(r);

        // Two keys are given on separate lines, and a signature by either is accepted. The third
        // case signs with the second key, so looking at the first alone would fail.
        const auto self =
            c.twoKeys ? updaterTrusting(publicKey("trusted") + "\n" + publicKey("other")) : updater();
        updater::UpdateChecker checker(*self, clock);
        std::vector<updater::UpdateState> states;
        // The callback holds a reference to `states`; calling `stop` ends the subscription before
        // the list is read.
        const auto stop = checker.onUpdateState([&](const updater::UpdateState& s) { states.push_back(s); });
        test::runTask(checker.checkForUpdates());
        stop();

        // Checking, the update found, at least one download state, Installing. The number of
        // download states is left open. The check also guards the indexing below.
        ASSERT_GE(states.size(), 4u);
        EXPECT_EQ(states.front().kind, Kind::Checking);
        EXPECT_EQ(ui::updateLabel(states[1]), "Update 1.5.0");
        EXPECT_EQ(states.back().kind, Kind::Installing);
        EXPECT_EQ(ui::updateDetail(states.back()), "Installing 1.5.0 — the app will close and open again.");
        // The state just before Installing is the last one of the download, so it must show the
        // full size: 100 %.
        const updater::UpdateState& downloaded = states[states.size() - 2];
        EXPECT_EQ(downloaded.downloaded, kNewProgram.size());
        EXPECT_EQ(downloaded.total, kNewProgram.size());
        EXPECT_EQ(ui::updateLabel(downloaded), "Update 1.5.0 · 100 %");
        EXPECT_EQ(restart.calls, 1);

        EXPECT_EQ(readAll(program()), kNewProgram);
        EXPECT_EQ(readAll(previousVersionPath(program())), kOldProgram) << "kept until the new one starts";
        QProcess installed;
        // The program is really started, because matching bytes would not show that the file
        // written from a download has its execute permission.
        installed.start(program());
        ASSERT_TRUE(installed.waitForFinished(10000)) << "the new version is executable";
        EXPECT_EQ(installed.readAllStandardOutput(), "new\n");
    }
}

// A real fault in the middle of the swap: the place of the kept version is taken by a folder.
TEST_F(SelfUpdaterCloudTest, AFailedInstallationIsRolledBack) {
    // A file cannot be renamed over a folder, and the folder inside keeps this one from being
    // removed as an empty one.
    ASSERT_TRUE(QDir(app()).mkpath("nordvane-link.previous/inside"));
    cloud->publishRelease(release());
    const auto self = updater();
    updater::UpdateChecker checker(*self, clock);
    test::runTask(checker.checkForUpdates());

    EXPECT_EQ(ui::updateLabel(checker.state()), "Check failed");
    EXPECT_TRUE(checker.state().message.startsWith("cannot keep the previous version: "))
        << checker.state().message.toStdString();
    EXPECT_EQ(restart.calls, 0);
    // The old program must still be in its place and executable although the swap had begun.
    EXPECT_EQ(readAll(program()), kOldProgram);
    EXPECT_TRUE(QFileInfo(program()).isExecutable());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The folder made above stays, and no staged file is left beside it.
    EXPECT_EQ(installationFiles(), (QStringList{"nordvane-link", "nordvane-link.previous"}));
}

// A package far larger than one network read arrives as many pieces, each reported when it comes.
TEST_F(SelfUpdaterCloudTest, ALargePackageReportsProgressAsItArrives) {
    // The padding of 6 MiB (6,291,456 bytes) sits in a line starting with #, which a shell script
    // skips.
    const QByteArray package = kNewProgram + "# " + QByteArray(6 * 1024 * 1024, 'x') + "\n";
    cloud->publishRelease(release(package));
    const auto self = updater();
    // Calls check() and downloadAndInstall() directly, without an UpdateChecker, to see the single
    // events and not the states made from them.
    const auto update = test::runTask(self->check());
    ASSERT_TRUE(update);
    std::vector<DownloadEvent> events;
    test::runTask(self->downloadAndInstall(*update, [&](const DownloadEvent& e) { events.push_back(e); }));

    // Four events mean at least two pieces, so a package delivered in one go would fail here. The
    // range of `pieces` below also relies on there being a first and a last event.
    ASSERT_GE(events.size(), 4u) << "Started, several Progress, Finished";
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    EXPECT_EQ(events.front().contentLength, package.size());
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
    const std::vector<DownloadEvent> pieces(events.begin() + 1, events.end() - 1);
    EXPECT_TRUE(std::all_of(pieces.begin(), pieces.end(), [](const DownloadEvent& e) {
        return e.kind == DownloadEvent::Kind::Progress && e.chunkLength > 0;
    }));
    // The chunk lengths must add up to the package size, so no piece is missed or reported twice.
    // The qint64 start value sets the type of the sum.
    EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), qint64(0),
                              [](qint64 sum, const DownloadEvent& e) { return sum + e.chunkLength; }),
              package.size());
    EXPECT_EQ(readAll(program()), package);
}

// A cloud that stops answering holds neither the check nor the download for longer than its limit.
TEST_F(SelfUpdaterCloudTest, ACloudThatStopsAnsweringFailsTheCheckAtItsTimeLimit) {
    const struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"/api/updates/linux/x86_64/1.4.3", "the update endpoint did not answer in time"},
        {"/downloads/nordvane-link-1.5.0", "the update download did not finish in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        cloud->publishRelease(release());
        // The paths must match what the updater asks for: the first holds the running version, the
        // second the version set in release(). One hangs the check, the other the download after a
        // check that worked.
        cloud->faultHang(c.path);
        SelfUpdaterSettings settings{
            cloud->baseUrl() + "/api/updates/{{target}}/{{arch}}/{{current_version}}", publicKey("trusted"),
            ReleaseTarget{"linux", "x86_64", std::nullopt, "1.4.3"}, program()};
        // Both limits are set low to keep the test short. The two messages differ, so the expected
        // one shows which limit ran out.
        settings.checkTimeoutMs = 300;
        settings.downloadTimeoutMs = 300;
        QtSelfUpdater self(http, clock, restart, settings);
        updater::UpdateChecker checker(self, clock);
        test::runTask(checker.checkForUpdates());

        EXPECT_EQ(ui::updateLabel(checker.state()), "Check failed");
        EXPECT_EQ(checker.state().message, c.message);
        EXPECT_EQ(readAll(program()), kOldProgram);
        EXPECT_EQ(installationFiles(), QStringList{"nordvane-link"});
        // Otherwise the hanging endpoint would stop the second case at its check, before any
        // download.
        cloud->clearFaults();
    }
}

// A package larger than the limit is given up as soon as its size is announced.
TEST_F(SelfUpdaterCloudTest, APackageOverTheSizeLimitIsRefused) {
    cloud->publishRelease(release());
    SelfUpdaterSettings settings{cloud->baseUrl() + "/api/updates/{{target}}/{{arch}}/{{current_version}}",
                                 publicKey("trusted"),
                                 ReleaseTarget{"linux", "x86_64", std::nullopt, "1.4.3"}, program()};
    // One byte less than the package, the smallest excess there can be.
    settings.maxPackageBytes = kNewProgram.size() - 1;
    QtSelfUpdater self(http, clock, restart, settings);
    updater::UpdateChecker checker(self, clock);
    test::runTask(checker.checkForUpdates());

    // The message names the limit and not the size of the package.
    EXPECT_EQ(checker.state().message,
              QStringLiteral("failed to download the update: the answer is larger than %1 bytes")
                  .arg(kNewProgram.size() - 1));
    EXPECT_EQ(readAll(program()), kOldProgram);
    EXPECT_EQ(installationFiles(), QStringList{"nordvane-link"});
}

} // namespace
} // namespace nv::updater
