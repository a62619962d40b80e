#include "coro.h"
#include "net/curl_http_client.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <net/if.h>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace nv::net;

// A request whose name lookup hangs, ended while it hangs: by its abort signal, by its client going
// away, by its connect limit. The process has its own network and its own /etc/resolv.conf, which
// names one server on loopback that reads every query and answers none; with the resolver's time-out
// set to 20 s, a main thread that waited for the lookup would stand still for that long.
namespace {

constexpr const char* kHungUrl = "http://cloud.lookup-hangs.test/api/bridge/queue";
// How long the main thread may stand still, and how long an ended request may take to be seen as
// ended. Both are far above what a busy machine adds and far below the resolver's 20 s.
constexpr qint64 kStallLimitMs = 500;
constexpr qint64 kEndLimitMs = 2000;

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Root in a fresh user namespace, for a developer who runs the test unprivileged.
bool becomeRootInOwnNamespace() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER) != 0)
        return false;
    return writeFile("/proc/self/setgroups", "deny") &&
           writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

bool bringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    ::close(fd);
    return ok;
}

// Why the process could not get a network and a resolver configuration of its own; none when it has.
std::optional<std::string> isolate(const QString& resolvConf) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 &&
        (!becomeRootInOwnNamespace() || ::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0))
        return std::string("no private network and mount namespace: ") + std::strerror(errno);
    if (!bringLoopbackUp())
        return std::string("loopback not brought up: ") + std::strerror(errno);
    // The bind mount stays in this process's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(QFile::encodeName(resolvConf).constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) !=
            0)
        return std::string("resolver configuration not mounted: ") + std::strerror(errno);
    return std::nullopt;
}

// The longest time between two turns of the event loop, seen by a 1 ms timer.
class StallProbe {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_clock.start();
        m_timer.start(1);
    }
    qint64 longestMs() const { return std::max(m_longest, m_clock.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

void spinUntil(const std::function<bool()>& done, qint64 limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

struct Outcome {
    bool ended = false;
    std::string error;
};

QCoro::Task<> request(HttpClient& client, std::shared_ptr<nv::async::AbortSignal> signal,
                      std::shared_ptr<Outcome> outcome) {
    HttpRequest r;
    r.url = QString::fromLatin1(kHungUrl);
    r.signal = std::move(signal);
    try {
        QCoro::Task<HttpResponse> sending = client.send(std::move(r));
        co_await sending;
        outcome->error = "answered";
    } catch (const std::exception& error) {
        outcome->error = error.what();
    }
    outcome->ended = true;
}

class CurlNameLookup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_resolvConf = std::make_unique<QTemporaryFile>();
        if (!s_resolvConf->open() ||
            s_resolvConf->write("nameserver 127.0.0.1\noptions timeout:20 attempts:1\n") < 0 ||
            !s_resolvConf->flush()) {
            s_unusable = "no resolver configuration written";
            return;
        }
        if (const auto refused = isolate(s_resolvConf->fileName()))
            s_unusable = *refused;
    }

    void SetUp() override {
        if (!s_unusable.empty())
            GTEST_SKIP() << s_unusable;
        ASSERT_TRUE(m_nameServer.bind(QHostAddress::LocalHost, 53))
            << m_nameServer.errorString().toStdString();
    }

    // Runs the request until the name server has its query, then ends it with `end`. Answers the
    // request's outcome, how long it took to end after `end` returned, and how long `end` itself took.
    struct Ending {
        Outcome outcome;
        qint64 endMs = 0;
        qint64 endedAfterMs = 0;
        qint64 stallMs = 0;
    };
    Ending endDuringLookup(std::unique_ptr<CurlHttpClient>& client, const std::function<void()>& end) {
        auto outcome = std::make_shared<Outcome>();
        nv::async::AbortController controller;
        m_controller = &controller;
        QCoro::Task<> running = request(*client, controller.signal(), outcome);
        spinUntil([this] { return m_nameServer.hasPendingDatagrams(); }, 10000);
        EXPECT_TRUE(m_nameServer.hasPendingDatagrams()) << "the lookup never reached the name server";
        Ending ending;
        {
            StallProbe probe;
            QElapsedTimer clock;
            clock.start();
            end();
            ending.endMs = clock.restart();
            spinUntil([&] { return outcome->ended; }, 30000);
            ending.endedAfterMs = clock.elapsed();
            // A few more turns: the driver's own clean-up after the request ended.
            spinUntil([] { return false; }, 50);
            ending.stallMs = probe.longestMs();
        }
        ending.outcome = *outcome;
        m_controller = nullptr;
        return ending;
    }

    static void expectNoStall(const Ending& ending) {
        EXPECT_TRUE(ending.outcome.ended);
        EXPECT_LT(ending.endMs, kStallLimitMs);
        EXPECT_LT(ending.endedAfterMs, kEndLimitMs);
        EXPECT_LT(ending.stallMs, kStallLimitMs);
        std::printf("    ended in %lld ms, then seen after %lld ms; longest stall %lld ms\n",
                    static_cast<long long>(ending.endMs), static_cast<long long>(ending.endedAfterMs),
                    static_cast<long long>(ending.stallMs));
    }

    static inline std::unique_ptr<QTemporaryFile> s_resolvConf;
    static inline std::string s_unusable;
    QUdpSocket m_nameServer;
    nv::async::AbortController* m_controller = nullptr;
};

CurlHttpClientOptions options(long connectLimitMs = 10000) {
    CurlHttpClientOptions o;
    o.scope = UrlScope({QStringLiteral("http://cloud.lookup-hangs.test/*")});
    o.connectLimitMs = connectLimitMs;
    return o;
}

} // namespace

TEST_F(CurlNameLookup, ACancelDuringTheLookupDoesNotWaitForIt) {
    auto client = std::make_unique<CurlHttpClient>(options());
    const Ending ending = endDuringLookup(
        client, [this] { m_controller->abort(std::make_exception_ptr(std::runtime_error("stop"))); });
    expectNoStall(ending);
    EXPECT_EQ(ending.outcome.error, CurlHttpClient::kCancelledMessage);
}

TEST_F(CurlNameLookup, DestroyingTheClientDuringTheLookupDoesNotWaitForIt) {
    auto client = std::make_unique<CurlHttpClient>(options());
    const Ending ending = endDuringLookup(client, [&client] { client.reset(); });
    expectNoStall(ending);
    EXPECT_EQ(ending.outcome.error, CurlHttpClient::kCancelledMessage);
}

// The connect limit ends the transfer inside curl_multi_socket_action, from the driver's timer.
TEST_F(CurlNameLookup, TheConnectLimitEndingDuringTheLookupDoesNotWaitForIt) {
    auto client = std::make_unique<CurlHttpClient>(options(300));
    const Ending ending = endDuringLookup(client, [] {});
    expectNoStall(ending);
    EXPECT_EQ(ending.outcome.error, "Connection to cloud.lookup-hangs.test timed out");
}
