// The self-updater against a release server on a loopback port, with packages signed by the real
// minisign tool and installed into a temporary installation.
#include "async/qt_clock.h"
#include "async/service_error.h"
#include "net/curl_http_client.h"
#include "updater/process_restart.h"
#include "updater/qt_self_updater.h"
#include "updater/staged_executable.h"

#include "coro.h"
#include "update_test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::updater {
namespace {

using nv::net::CurlHttpClient;
using namespace update_test;

// The text of the failure a task ends with, or "(no failure)".
template <typename T>
QString failureOf(QCoro::Task<T>&& task) {
    std::optional<QString> failure;
    auto run = [&]() -> QCoro::Task<> {
        try {
            // The task's result is dropped; callers that need it store it from inside their own
            // coroutine, as the endpoint test does with check().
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

    // No routes are registered, so every request ends up in the missing handler and m_replies
    // alone decides the answer. A test can therefore change a reply at any time without touching
    // the server.
    ReleaseServer() {
        m_server.setMissingHandler(
            [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                const QString path = request.url().path();
                // The path is noted before the lookup, so requests answered with 404 count as
                // asked for too.
                requested.append(path);
                const auto found = m_replies.find(path);
                if (found == m_replies.end()) {
                    responder.write(QHttpServerResponder::StatusCode::NotFound);
                    return;
                }
                const Reply& reply = found->second;
                if (!reply.knownLength) {
                    // Writing to the socket directly avoids the Content-Length that the normal
                    // responder would add. This branch sends 200 whatever the reply's status says,
                    // and disconnectFromHost() closes only after the pending bytes have been
                    // written.
                    QTcpSocket* socket = responder.socket();
                    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + reply.body);
                    socket->disconnectFromHost();
                    return;
                }
                responder.write(reply.body, {{"Content-Type", "application/json"}},
                                static_cast<QHttpServerResponder::StatusCode>(reply.status));
            });
        // Port 0 lets the system pick a free port, so test runs side by side do not collide; url()
        // needs the number, so nothing may ask for a URL before this.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    void set(const QString& path, Reply reply) { m_replies[path] = std::move(reply); }
    QString url(const QString& path) const {
        // The path is inserted last, so percent escapes in it, such as "%7B", are not taken for
        // argument markers.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    QString origin() const { return url(QStringLiteral("/*")); }

    QStringList requested;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
    std::map<QString, Reply> m_replies;
};

// This is what the endpoint template in settings() becomes for linux, x86_64 and the running
// version 1.4.3.
const QString kReleasePath = QStringLiteral("/api/updates/linux/x86_64/1.4.3");
const QString kPackagePath = QStringLiteral("/packages/nordvane-link-1.5.0");

class SelfUpdaterTest : public InstallationTest {
protected:
    void SetUp() override {
        // Readable by everyone, so the same installation can be tried as an unprivileged user.
        QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                               QFile::ExeOther);
        InstallationTest::SetUp();
    }

    // The endpoint keeps its placeholders, and the updater has to fill them from the release
    // target given beside it. The bundle kind is left unset here; a test that needs one sets it on
    // the returned settings.
    SelfUpdaterSettings settings(const QString& key) const {
        return {server.url("/api/updates/{{target}}/{{arch}}/{{current_version}}"), key,
                ReleaseTarget{"linux", "x86_64", std::nullopt, "1.4.3"}, program()};
    }
    std::unique_ptr<QtSelfUpdater> updater(const QString& key = publicKey()) {
        return std::make_unique<QtSelfUpdater>(http, clock, restart, settings(key));
    }
    // The signature is passed in separately from the package, which is what lets tests pair a
    // package with a wrong, damaged or missing one.
    Update release(const QString& signature) const {
        return {"1.5.0", "1.4.3", "Faster sync", std::nullopt, server.url(kPackagePath), signature};
    }

    // The server has to be declared before http: members are built in this order, and the client's
    // allowed scope is made from the port that the server got when it was constructed.
    ReleaseServer server;
    net::CurlHttpClient http{net::UrlScope({server.origin()})};
    async::QtClock clock;
    RecordedRestart restart;
};

// location is a piece of JSON without a trailing comma, placed as the last members of the object.
// It is either a top-level "url" and "signature" or a whole "platforms" object.
QByteArray releaseBody(const char* version, const QByteArray& location) {
    return QByteArray(R"({"version":")") + version +
           R"(","notes":"Faster sync","pub_date":"2026-06-01T12:00:00Z",)" + location + "}";
}

TEST_F(SelfUpdaterTest, FollowsTheReleaseEndpointRules) {
    const QByteArray topLevel = R"("url":"https://dl/top","signature":"top-sig")";
    const QByteArray ours = R"("linux-x86_64":{"url":"https://dl/linux","signature":"linux-sig"})";
    const QByteArray others = R"("darwin-aarch64":{"url":"https://dl/mac","signature":"mac-sig"})";
    // The running version is 1.4.3. By semantic versioning 1.4.3+7 ranks equal to it, since build
    // metadata does not count, while 1.4.4-rc.1 ranks above it although it comes before 1.4.4. In
    // the per-platform case the other platform is listed first, so simply taking the first entry
    // would give the wrong URL.
    const struct {
        const char* name;
        ReleaseServer::Reply reply;
        const char* failure; // empty: succeeds
        const char* url;     // empty: no update
    } cases[] = {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set(kReleasePath, c.reply);
        // The list is emptied for each case so that the comparison below also proves that one
        // check makes exactly one request.
        server.requested.clear();
        std::optional<Update> update;
        const auto self = updater();
        auto check = [&]() -> QCoro::Task<> { update = co_await self->check(); };
        const QString failure = failureOf(check());
        EXPECT_EQ(server.requested, QStringList{kReleasePath}) << "placeholders filled in";
        // Only the beginning is compared, because the JSON case goes on with the parser's own
        // message. A failed case stops here, as it has no update to look at.
        if (*c.failure) {
            EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.failure))) << failure.toStdString();
            continue;
        }
        ASSERT_EQ(failure, "(no failure)");
        // An empty URL in the table means that the check succeeds but offers nothing, so update
        // must then stay unset.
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
    // Both entries fit this platform, and the plain one comes first. The answer exists only under
    // the fully expanded path, so a placeholder left unfilled would end in a 404.
    server.set(
        "/u/linux/x86_64/1.4.3/appimage",
        {200,
         releaseBody("1.5.0", R"("platforms":{"linux-x86_64":{"url":"https://dl/plain","signature":"a"},)"
                              R"("linux-x86_64-appimage":{"url":"https://dl/appimage","signature":"b"}})")});
    SelfUpdaterSettings withBundle = settings(publicKey());
    // The braces around target and current_version are percent-encoded, once with upper-case and
    // once with lower-case hex digits, while the other two are literal. All four have to be
    // recognised.
    withBundle.endpoint =
        server.url("/u/%7B%7Btarget%7D%7D/{{arch}}/%7b%7bcurrent_version%7d%7d/{{bundle_type}}");
    withBundle.release.bundleType = "appimage";
    QtSelfUpdater self(http, clock, restart, withBundle);
    const auto update = test::runTask(self.check());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->url, "https://dl/appimage");
    EXPECT_EQ(update->signature, "b");
}

// Without a size, the end of the body is the end of the connection; the pieces are still reported as
// they arrive.
TEST_F(SelfUpdaterTest, APackageOfUnknownSizeReportsProgressAsItArrives) {
    // Six MiB is 6,291,456 bytes of filler, enough for the body to arrive in many pieces rather
    // than one.
    const QByteArray package = kNewProgram + "# " + QByteArray(6 * 1024 * 1024, 'x') + "\n";
    server.set(kPackagePath, {200, package, false});
    std::vector<DownloadEvent> events;
    const auto self = updater();
    const QString failure = failureOf(self->downloadAndInstall(
        release(sign(package)), [&](const DownloadEvent& e) { events.push_back(e); }));
    ASSERT_EQ(failure, "(no failure)");

    // Four events are the least that show two pieces of progress between Started and Finished. The
    // assertion also protects the loop below, which steps past the first and the last event.
    ASSERT_GE(events.size(), 4u) << "Started, several Progress, Finished";
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    EXPECT_EQ(events.front().contentLength, std::nullopt);
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
    qint64 downloaded = 0;
    for (auto e = events.begin() + 1; e != events.end() - 1; ++e) {
        EXPECT_EQ(e->kind, DownloadEvent::Kind::Progress);
        EXPECT_GT(e->chunkLength, 0);
        downloaded += e->chunkLength;
    }
    // The chunk lengths have to add up to the whole package, so a piece reported twice or left out
    // shows up here.
    EXPECT_EQ(downloaded, package.size());
    EXPECT_EQ(readAll(program()), package);
    // Installing keeps the replaced version beside the new one; it is the restart that later
    // removes it or puts it back.
    EXPECT_EQ(installationFiles(), (QStringList{"nordvane-link", "nordvane-link.previous"}));
}

// An HTTP client that says when its download's progress callback is running.
class MarkingClient final : public net::HttpClient {
public:
    explicit MarkingClient(net::HttpClient& inner)
        : m_inner(inner) {}
    QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override {
        return m_inner.send(std::move(request));
    }
    QCoro::Task<net::HttpResponse> download(net::HttpRequest request, net::ReceiveProgress onProgress,
                                            qint64 maxBytes) override {
        return m_inner.download(
            std::move(request),
            [this, onProgress](qint64 bytes, std::optional<qint64> total) {
                inside = true;
                onProgress(bytes, total);
                inside = false;
            },
            maxBytes);
    }
    bool inside = false;

private:
    net::HttpClient& m_inner;
};

// The listener hears of progress from the event loop, never from inside the client's callback (for
// the libcurl client, inside curl), so it may show a window or cancel the download from there.
TEST_F(SelfUpdaterTest, TheProgressListenerIsNeverCalledFromInsideTheClient) {
    const QByteArray package = kNewProgram + "# " + QByteArray(2 * 1024 * 1024, 'x') + "\n";
    server.set(kPackagePath, {200, package, true});
    MarkingClient marking(http);
    QtSelfUpdater self(marking, clock, restart, settings(publicKey()));
    int progress = 0;
    int calledInside = 0;
    const QString failure =
        failureOf(self.downloadAndInstall(release(sign(package)), [&](const DownloadEvent& e) {
            progress += e.kind == DownloadEvent::Kind::Progress;
            calledInside += marking.inside;
        }));
    ASSERT_EQ(failure, "(no failure)");
    EXPECT_GT(progress, 1);
    EXPECT_EQ(calledInside, 0);
}

// Without a size to refuse up front, the download is cut off once it passes the limit.
TEST_F(SelfUpdaterTest, APackageOfUnknownSizeIsCutOffAtTheLimit) {
    const QByteArray package = kNewProgram + "# " + QByteArray(6 * 1024 * 1024, 'x') + "\n";
    server.set(kPackagePath, {200, package, false});
    SelfUpdaterSettings limited = settings(publicKey());
    // The limit is 1,048,576 bytes, the figure that the message below repeats, and the package is
    // about six times as large.
    limited.maxPackageBytes = 1024 * 1024;
    QtSelfUpdater self(http, clock, restart, limited);
    std::vector<DownloadEvent> events;
    const QString failure = failureOf(self.downloadAndInstall(
        release(sign(package)), [&](const DownloadEvent& e) { events.push_back(e); }));

    EXPECT_EQ(failure, "failed to download the update: the answer is larger than 1048576 bytes");
    // Progress may well have been reported before the cut, so only Finished is ruled out.
    EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                             [](const DownloadEvent& e) { return e.kind == DownloadEvent::Kind::Finished; }));
    EXPECT_EQ(readAll(program()), kOldProgram);
    EXPECT_EQ(installationFiles(), QStringList{"nordvane-link"});
}

// Nothing about a refused package reaches the installation, and what can be refused early is refused
// before anything is downloaded.
TEST_F(SelfUpdaterTest, RefusedPackagesLeaveTheProgramAsItWas) {
    // The cases that are not about the signature use this valid one, so the key or the missing
    // package is the only thing that can make them fail.
    const QString genuine = sign(kNewProgram);
    // In the cases refused early the server would deliver a good package with status 200. If the
    // updater asked for it anyway, the path would appear in the server's list and contradict
    // downloaded = false.
    const struct {
        const char* name;
        QString key;
        QString signature;
        ReleaseServer::Reply package;
        const char* failure;
        bool downloaded;
    } cases[] = {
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
        // Some rows hold only the telling part of a longer message, so the text is searched for
        // rather than compared whole.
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
    // Signing comes before the change of user below, so it still runs with the rights that the
    // test was started with.
    const QString signature = sign(kNewProgram);
    const auto self = updater();
    const bool asNobody = ::geteuid() == 0;
    if (asNobody) {
        // Only the effective user changes. The real and saved ids stay root, which is what allows
        // the switch back.
        ASSERT_EQ(::seteuid(65534), 0);
    }
    const QString failure = failureOf(self->downloadAndInstall(release(signature), {}));
    if (asNobody) {
        // Root has to be back before the checks and the cleanup, and before any later test in this
        // process. That is why the failure is kept in a variable and judged afterwards.
        ASSERT_EQ(::seteuid(0), 0);
    }

    EXPECT_TRUE(failure.startsWith(
        "the installed program cannot be updated in place, its folder is not writable: " + app()))
        << failure.toStdString();
    EXPECT_FALSE(server.requested.contains(kPackagePath));
    EXPECT_EQ(readAll(program()), kOldProgram);
    // Without write permission on the folder an ordinary user could not delete the files in it,
    // and the temporary installation would be left behind.
    QFile::setPermissions(app(), executable() | QFile::WriteOwner);
}

// The program replaces itself only where its folder's mode lets the user write, root included, who
// could write anyway, and the build is not a system package's; a link is followed to the real file.
TEST_F(SelfUpdaterTest, OnlyAWritableInstallationOfItsOwnInstallsItsUpdates) {
    const QFile::Permissions closed = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const QFile::Permissions open = closed | QFile::WriteOwner;
    ASSERT_TRUE(QDir(root.path()).mkdir("links"));
    // The link sits in a writable folder of its own, so judging by the link's folder instead of
    // the program's would give the wrong answer for the third case.
    ASSERT_TRUE(QFile::link(program(), root.filePath("links/nordvane-link")));
    // The last row sets the order of the two reasons: a package manager's build is reported as
    // such even when its folder is closed as well.
    const struct {
        const char* name;
        QFile::Permissions folder;
        bool packageManaged;
        bool throughLink; // started from a link in a writable folder
        UpdateInstaller installs;
    } cases[] = {
        {"a folder the user may write", open, false, false, UpdateInstaller::Program},
        {"a folder closed to writes", closed, false, false, UpdateInstaller::ReadOnlyFolder},
        {"a link to a program in a closed folder", closed, false, true, UpdateInstaller::ReadOnlyFolder},
        {"a system package's build", open, true, false, UpdateInstaller::PackageManager},
        {"a system package's build in a closed folder", closed, true, false, UpdateInstaller::PackageManager},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is set for every case, because the one before may have left the folder closed.
        ASSERT_TRUE(QFile::setPermissions(app(), c.folder));
        SelfUpdaterSettings s = settings(publicKey());
        s.packageManaged = c.packageManaged;
        if (c.throughLink)
            s.executablePath = root.filePath("links/nordvane-link");
        QtSelfUpdater self(http, clock, restart, s);
        EXPECT_EQ(test::runTask(self.installer()), c.installs);
    }
    QFile::setPermissions(app(), open);
}

// What changes a file in a folder, as the kernel reports it: contents written or mode changed.
class FileChanges {
public:
    // IN_NONBLOCK makes a read from an empty queue fail at once instead of waiting, and changed()
    // relies on that to finish. The mask covers writes and attribute changes but not creation, so
    // an empty file that merely appears is not reported.
    explicit FileChanges(const QString& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MODIFY | IN_ATTRIB);
    }
    ~FileChanges() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The object owns the descriptor, and a copy would close it a second time.
    FileChanges(const FileChanges&) = delete;
    FileChanges& operator=(const FileChanges&) = delete;

    bool watching() const { return m_fd >= 0; }
    // The names of the files changed since the last call.
    QStringList changed() {
        QStringList names;
        // The buffer is aligned for the event header because events are read in place; the kernel
        // pads the names so that the following ones stay aligned.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // An empty queue and a read error both end the collecting. Events that have been read
            // are gone from the queue, so the next call starts with newer ones.
            if (n <= 0)
                return names;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                names << QFile::decodeName(event->len > 0 ? event->name : "");
                // Events vary in size, and len already includes the padding. The 13 letters of
                // "nordvane-link" and their terminator are padded to 16 bytes, which with the
                // 16-byte header makes a step of 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
};

TEST_F(SelfUpdaterTest, APackageIsVerifiedBeforeAnyOfItIsWritten) {
    QByteArray tampered = kNewProgram;
    // Three letters replace three, so the size stays the same and only the contents can give the
    // change away.
    tampered.replace("new", "bad");
    const QString genuine = sign(kNewProgram);
    // The second signature is made over the very bytes that are served, but its text names version
    // 1.6.0 while release() offers 1.5.0. A signature that fits the package is therefore not
    // enough; it must also belong to the version on offer.
    const struct {
        const char* name;
        QByteArray package;
        QString signature;
        const char* failure;
    } cases[] = {
        {"tampered package", tampered, genuine, "signature verification failed"},
        {"signed for another version", kNewProgram,
         sign(kNewProgram, QStringLiteral("trusted"), QStringLiteral("nordvane-link 1.6.0 linux-x86_64")),
         "the update package failed its signature check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set(kPackagePath, {200, c.package});
        // A new watch for each case starts with an empty queue. It has to exist before the updater
        // runs, since inotify does not report earlier changes.
        FileChanges changes(app());
        ASSERT_TRUE(changes.watching());
        const QString failure = failureOf(updater()->downloadAndInstall(release(c.signature), {}));
        EXPECT_TRUE(failure.contains(QString::fromUtf8(c.failure))) << failure.toStdString();
        EXPECT_TRUE(server.requested.contains(kPackagePath));
        EXPECT_EQ(changes.changed().join(u' ').toStdString(), "") << "no byte written and no mode changed";
        EXPECT_EQ(readAll(program()), kOldProgram);
        EXPECT_EQ(installationFiles(), QStringList{"nordvane-link"});
    }
}

TEST_F(SelfUpdaterTest, AFailedInstallationIsRolledBack) {
    // Failures made on purpose after each step of the swap.
    for (const auto step : {StagedExecutable::Step::Begin, StagedExecutable::Step::PreviousKept,
                            StagedExecutable::Step::Swapped}) {
        SCOPED_TRACE(static_cast<int>(step));
        {
            // The inner block ends this object's life before the folder is examined, so whatever
            // its destructor cleans up is part of what the checks below see.
            StagedExecutable staged(program());
            staged.write(kNewProgram);
            // The callback throws at the one chosen step and lets the others pass. install() has
            // to hand the exception on to its caller, not only undo its work.
            EXPECT_THROW(staged.install([step](StagedExecutable::Step reached) {
                if (reached == step)
                    throw async::ServiceError(QStringLiteral("disk on fire"));
            }),
                         async::ServiceError);
        }
        EXPECT_EQ(readAll(program()), kOldProgram);
        // The right bytes alone would not show a lost execute bit, and without it the restored
        // program could not be started.
        EXPECT_TRUE(QFileInfo(program()).isExecutable());
        EXPECT_EQ(installationFiles(), QStringList{"nordvane-link"});
    }
}

} // namespace
} // namespace nv::updater
