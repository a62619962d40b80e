// The self-updater against a release server on a loopback port, with packages signed by the real
// minisign tool and installed into a temporary installation.
#include "platform/qt_clock.h"
#include "platform/qt_http_client.h"
#include "platform/self_updater_install.h"
#include "platform/self_updater_qt.h"
#include "platform/self_updater_restart.h"
#include "platform/service_error.h"
#include "ui/update_checker.h"

#include "coro.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace nv::platform {
namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void writeAll(const QString& path, const QByteArray& data, QFile::Permissions permissions) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
}

void minisign(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("minisign"), arguments);
    ASSERT_TRUE(tool.waitForFinished(30000)) << "minisign did not run";
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

// The text of the failure a task ends with, or "(no failure)".
template <typename T>
QString failureOf(QCoro::Task<T>&& task) {
    std::optional<QString> failure;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
    };
    test::runTask(run());
    return failure.value_or(QStringLiteral("(no failure)"));
}

// Answers each path with what the test set for it, 404 otherwise, and remembers what was asked.
class ReleaseServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        bool knownLength = true; // false: no Content-Length, the end of the body is the end of the connection
    };

    ReleaseServer() {
        m_server.setMissingHandler(
            [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                const QString path = request.url().path();
                requested.append(path);
                const auto found = m_replies.find(path);
                if (found == m_replies.end()) {
                    responder.write(QHttpServerResponder::StatusCode::NotFound);
                    return;
                }
                const Reply& reply = found->second;
                if (!reply.knownLength) {
                    QTcpSocket* socket = responder.socket();
                    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + reply.body);
                    socket->disconnectFromHost();
                    return;
                }
                responder.write(reply.body, {{"Content-Type", "application/json"}},
                                static_cast<QHttpServerResponder::StatusCode>(reply.status));
            });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    void set(const QString& path, Reply reply) { m_replies[path] = std::move(reply); }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    QString origin() const { return url(QStringLiteral("/*")); }

    QStringList requested;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
    std::map<QString, Reply> m_replies;
};

class RecordedRestart final : public ProcessRestart {
public:
    int calls = 0;
    QCoro::Task<> restart() override {
        ++calls;
        co_return;
    }
};

const QByteArray kOldProgram = "#!/bin/sh\necho old\n";
const QByteArray kNewProgram = "#!/bin/sh\necho new\n";
const QString kReleasePath = QStringLiteral("/api/updates/linux/x86_64/1.4.3");
const QString kPackagePath = QStringLiteral("/packages/nordvane-link-1.5.0");

class SelfUpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys = std::make_unique<QTemporaryDir>();
        for (const char* name : {"trusted", "other"})
            minisign({"-G", "-W", "-p", keys->filePath(name) + ".pub", "-s", keys->filePath(name) + ".key"});
    }
    static void TearDownTestSuite() { keys.reset(); }

    void SetUp() override {
        // Readable by everyone, so the same installation can be tried as an unprivileged user.
        QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                               QFile::ExeOther);
        ASSERT_TRUE(QDir(root.path()).mkdir("app"));
        writeAll(program(), kOldProgram, executable());
    }

    static QFile::Permissions executable() {
        return QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
               QFile::ReadOther | QFile::ExeOther;
    }
    QString app() const { return root.filePath("app"); }
    QString program() const { return root.filePath("app/nordvane-link"); }
    QStringList installationFiles() const {
        return QDir(app()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name);
    }

    static QString publicKey(const char* name = "trusted") {
        return QString::fromLatin1(readAll(keys->filePath(name) + QStringLiteral(".pub")).toBase64());
    }
    // The release's `signature` for `data`: base64 of the .minisig file made by `key`.
    QString sign(const QByteArray& data, const char* key = "trusted") const {
        const QString file = root.filePath(QStringLiteral("to-sign"));
        writeAll(file, data, QFile::ReadOwner | QFile::WriteOwner);
        minisign({"-S", "-s", keys->filePath(key) + ".key", "-m", file, "-x", file + ".minisig"});
        return QString::fromLatin1(readAll(file + ".minisig").toBase64());
    }

    SelfUpdaterSettings settings(const QString& key) const {
        return {server.url("/api/updates/{{target}}/{{arch}}/{{current_version}}"), key,
                ReleaseTarget{"linux", "x86_64", std::nullopt, "1.4.3"}, program()};
    }
    std::unique_ptr<QtSelfUpdater> updater(const QString& key = publicKey()) {
        return std::make_unique<QtSelfUpdater>(http, clock, restart, settings(key));
    }
    Update release(const QString& signature) const {
        return {"1.5.0", "1.4.3", "Faster sync", std::nullopt, server.url(kPackagePath), signature};
    }

    static inline std::unique_ptr<QTemporaryDir> keys;
    QTemporaryDir root;
    ReleaseServer server;
    QtHttpClient http{UrlScope({server.origin()})};
    QtClock clock;
    RecordedRestart restart;
};

QByteArray releaseBody(const char* version, const QByteArray& location) {
    return QByteArray(R"({"version":")") + version +
           R"(","notes":"Faster sync","pub_date":"2026-06-01T12:00:00Z",)" + location + "}";
}

TEST_F(SelfUpdaterTest, FollowsTheReleaseEndpointRules) {
    const QByteArray topLevel = R"("url":"https://dl/top","signature":"top-sig")";
    const QByteArray ours = R"("linux-x86_64":{"url":"https://dl/linux","signature":"linux-sig"})";
    const QByteArray others = R"("darwin-aarch64":{"url":"https://dl/mac","signature":"mac-sig"})";
    const struct {
        const char* name;
        ReleaseServer::Reply reply;
        const char* failure; // empty: succeeds
        const char* url;     // empty: no update
    } cases[] = {
        {"no update", {204, {}}, "", ""},
        {"server error", {500, "oops"}, "update endpoint did not respond with a successful status code", ""},
        {"not found", {404, {}}, "update endpoint did not respond with a successful status code", ""},
        {"not JSON", {200, "<html>hello</html>"}, "failed to deserialize update response: ", ""},
        {"older", {200, releaseBody("1.4.2", topLevel)}, "", ""},
        {"same", {200, releaseBody("1.4.3", topLevel)}, "", ""},
        {"same with build metadata", {200, releaseBody("1.4.3+7", topLevel)}, "", ""},
        {"newer, top level", {200, releaseBody("1.5.0", topLevel)}, "", "https://dl/top"},
        {"newer pre-release", {200, releaseBody("1.4.4-rc.1", topLevel)}, "", "https://dl/top"},
        {"per platform",
         {200, releaseBody("1.5.0", "\"platforms\":{" + others + "," + ours + "}")},
         "",
         "https://dl/linux"},
        {"platform missing",
         {200, releaseBody("1.5.0", "\"platforms\":{" + others + "}")},
         "none of the platforms `linux-x86_64` was found in the `platforms` object of the updater response",
         ""},
        {"no url",
         {200, releaseBody("1.5.0", R"("signature":"s")")},
         "the `url` field was not set on the updater response",
         ""},
        {"no url for the platform",
         {200, releaseBody("1.5.0", R"("platforms":{"linux-x86_64":{"signature":"s"}})")},
         "the `url` field was not set on the updater response",
         ""},
        {"no signature",
         {200, releaseBody("1.5.0", R"("url":"https://dl/top")")},
         "the `signature` field was not set on the updater response",
         ""},
        {"unreadable pub_date",
         {200, R"({"version":"1.5.0","pub_date":"June 1st","url":"https://dl/top","signature":"s"})"},
         "invalid value for `pub_date`: ",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set(kReleasePath, c.reply);
        server.requested.clear();
        std::optional<Update> update;
        const auto self = updater();
        auto check = [&]() -> QCoro::Task<> { update = co_await self->check(); };
        const QString failure = failureOf(check());
        EXPECT_EQ(server.requested, QStringList{kReleasePath}) << "placeholders filled in";
        if (*c.failure) {
            EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.failure))) << failure.toStdString();
            continue;
        }
        ASSERT_EQ(failure, "(no failure)");
        ASSERT_EQ(update.has_value(), *c.url != '\0');
        if (update) {
            EXPECT_EQ(update->url, c.url);
            EXPECT_EQ(update->notes, "Faster sync");
            EXPECT_EQ(update->pubDate, QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));
            EXPECT_EQ(update->currentVersion, "1.4.3");
        }
    }
}

TEST_F(SelfUpdaterTest, PrefersTheBundleKindAndFillsEncodedPlaceholders) {
    server.set(
        "/u/linux/x86_64/1.4.3/appimage",
        {200,
         releaseBody("1.5.0", R"("platforms":{"linux-x86_64":{"url":"https://dl/plain","signature":"a"},)"
                              R"("linux-x86_64-appimage":{"url":"https://dl/appimage","signature":"b"}})")});
    SelfUpdaterSettings withBundle = settings(publicKey());
    withBundle.endpoint =
        server.url("/u/%7B%7Btarget%7D%7D/{{arch}}/%7b%7bcurrent_version%7d%7d/{{bundle_type}}");
    withBundle.release.bundleType = "appimage";
    QtSelfUpdater self(http, clock, restart, withBundle);
    const auto update = test::runTask(self.check());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->url, "https://dl/appimage");
    EXPECT_EQ(update->signature, "b");
}

TEST_F(SelfUpdaterTest, InstallsASignedPackageWithProgressKnownSizeOrNot) {
    for (const bool knownLength : {true, false}) {
        SCOPED_TRACE(knownLength ? "known size" : "unknown size");
        writeAll(program(), kOldProgram, executable());
        QFile::remove(previousVersionPath(program()));
        server.set(kPackagePath, {200, kNewProgram, knownLength});

        std::vector<DownloadEvent> events;
        const auto self = updater();
        const QString failure = failureOf(self->downloadAndInstall(
            release(sign(kNewProgram)), [&](const DownloadEvent& e) { events.push_back(e); }));
        ASSERT_EQ(failure, "(no failure)");

        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].kind, DownloadEvent::Kind::Started);
        EXPECT_EQ(events[0].contentLength,
                  knownLength ? std::optional<qint64>(kNewProgram.size()) : std::nullopt);
        EXPECT_EQ(events[1].kind, DownloadEvent::Kind::Progress);
        EXPECT_EQ(events[1].chunkLength, kNewProgram.size());
        EXPECT_EQ(events[2].kind, DownloadEvent::Kind::Finished);

        EXPECT_EQ(readAll(program()), kNewProgram);
        EXPECT_EQ(readAll(previousVersionPath(program())), kOldProgram) << "the replaced version is kept";
        EXPECT_EQ(installationFiles(), (QStringList{"nordvane-link", "nordvane-link.previous"}));
        QProcess installed;
        installed.start(program());
        ASSERT_TRUE(installed.waitForFinished(10000)) << "the new version is executable";
        EXPECT_EQ(installed.readAllStandardOutput(), "new\n");
    }
}

// Nothing about a refused package reaches the installation, and what can be refused early is refused
// before anything is downloaded.
TEST_F(SelfUpdaterTest, RefusedPackagesLeaveTheProgramAsItWas) {
    QByteArray tampered = kNewProgram;
    tampered.replace("new", "bad");
    const QString genuine = sign(kNewProgram);
    const struct {
        const char* name;
        QString key;
        QString signature;
        ReleaseServer::Reply package;
        const char* failure;
        bool downloaded;
    } cases[] = {
        {"tampered package", publicKey(), genuine, {200, tampered}, "signature verification failed", true},
        {"signed with another key",
         publicKey(),
         sign(kNewProgram, "other"),
         {200, kNewProgram},
         "signature made with key",
         false},
        {"unsigned", publicKey(), "", {200, kNewProgram}, "signature is empty", false},
        {"garbage signature",
         publicKey(),
         "R0FSQkFHRQ==",
         {200, kNewProgram},
         "not a minisign signature file",
         false},
        {"truncated signature",
         publicKey(),
         genuine.first(genuine.size() / 2),
         {200, kNewProgram},
         "the update package failed its signature check: signature",
         false},
        {"no public key",
         "",
         genuine,
         {200, kNewProgram},
         "the update public key is not usable: public key is empty",
         false},
        {"invalid public key",
         "dW50cnVzdGVk",
         genuine,
         {200, kNewProgram},
         "the update public key is not usable",
         false},
        {"wrong public key",
         publicKey("other"),
         genuine,
         {200, kNewProgram},
         "signature made with key",
         false},
        {"package missing", publicKey(), genuine, {404, {}}, "failed to download the update: HTTP 404", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set(kPackagePath, c.package);
        server.requested.clear();
        std::vector<DownloadEvent> events;
        const auto self = updater(c.key);
        const QString failure = failureOf(self->downloadAndInstall(
            release(c.signature), [&](const DownloadEvent& e) { events.push_back(e); }));
        EXPECT_TRUE(failure.contains(QString::fromUtf8(c.failure))) << failure.toStdString();
        EXPECT_EQ(server.requested.contains(kPackagePath), c.downloaded);
        EXPECT_EQ(readAll(program()), kOldProgram);
        EXPECT_EQ(installationFiles(), QStringList{"nordvane-link"}) << "no staged file or kept version left";
    }
}

// As root a folder's mode does not stop writing, so the check runs as an unprivileged user then.
TEST_F(SelfUpdaterTest, AReadOnlyInstallationIsRefusedBeforeDownloading) {
    ASSERT_TRUE(QFile::setPermissions(app(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    server.set(kPackagePath, {200, kNewProgram});
    const QString signature = sign(kNewProgram);
    const auto self = updater();
    const bool asNobody = ::geteuid() == 0;
    if (asNobody) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    const QString failure = failureOf(self->downloadAndInstall(release(signature), {}));
    if (asNobody) {
        ASSERT_EQ(::seteuid(0), 0);
    }

    EXPECT_TRUE(failure.startsWith(
        "the installed program cannot be updated in place, its folder is not writable: " + app()))
        << failure.toStdString();
    EXPECT_FALSE(server.requested.contains(kPackagePath));
    EXPECT_EQ(readAll(program()), kOldProgram);
    QFile::setPermissions(app(), executable() | QFile::WriteOwner);
}

TEST_F(SelfUpdaterTest, AFailedInstallationIsRolledBack) {
    // A real fault: the place of the kept version is taken by a folder.
    ASSERT_TRUE(QDir(app()).mkpath("nordvane-link.previous/inside"));
    server.set(kPackagePath, {200, kNewProgram});
    const auto self = updater();
    const QString failure = failureOf(self->downloadAndInstall(release(sign(kNewProgram)), {}));
    EXPECT_TRUE(failure.startsWith("cannot keep the previous version: ")) << failure.toStdString();
    EXPECT_EQ(readAll(program()), kOldProgram);
    EXPECT_EQ(installationFiles(), (QStringList{"nordvane-link", "nordvane-link.previous"}));
    ASSERT_TRUE(QDir(app() + "/nordvane-link.previous").removeRecursively());

    // Failures made on purpose after each step of the swap.
    for (const auto step : {StagedExecutable::Step::Begin, StagedExecutable::Step::PreviousKept,
                            StagedExecutable::Step::Swapped}) {
        SCOPED_TRACE(static_cast<int>(step));
        {
            StagedExecutable staged(program());
            staged.write(kNewProgram);
            EXPECT_THROW(staged.install([step](StagedExecutable::Step reached) {
                if (reached == step)
                    throw ServiceError(QStringLiteral("disk on fire"));
            }),
                         ServiceError);
        }
        EXPECT_EQ(readAll(program()), kOldProgram);
        EXPECT_TRUE(QFileInfo(program()).isExecutable());
        EXPECT_EQ(installationFiles(), QStringList{"nordvane-link"});
    }
}

// The whole road from the checker: check, download, verify, install, restart.
TEST_F(SelfUpdaterTest, TheCheckerInstallsANewReleaseAndRestarts) {
    server.set(kReleasePath,
               {200, releaseBody("1.5.0", "\"url\":\"" + server.url(kPackagePath).toUtf8() +
                                              "\",\"signature\":\"" + sign(kNewProgram).toUtf8() + "\"")});
    server.set(kPackagePath, {200, kNewProgram});
    const auto self = updater();
    ui::UpdateChecker checker(*self, clock);
    std::vector<ui::UpdateState::Kind> kinds;
    const auto stop = checker.onUpdateState([&](const ui::UpdateState& s) { kinds.push_back(s.kind); });

    test::runTask(checker.checkForUpdates());
    using Kind = ui::UpdateState::Kind;
    EXPECT_EQ(kinds,
              (std::vector{Kind::Checking, Kind::Updating, Kind::Updating, Kind::Updating, Kind::Installing}))
        << "before the download, Started with the size, one chunk, installing";
    EXPECT_EQ(checker.state().version, "1.5.0");
    EXPECT_EQ(restart.calls, 1);
    EXPECT_EQ(readAll(program()), kNewProgram);
    stop();
}

} // namespace
} // namespace nv::platform
