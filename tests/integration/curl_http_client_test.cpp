#include "coro.h"
#include "http_proxy.h"
#include "net/curl_http_client.h"
#include "raw_server.h"
#include "test_certificates.h"
#include "tls_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <QRegularExpression>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace nv::async;
using namespace nv::net;
using nv::net::CurlHttpClient;
using nv::net::CurlHttpClientOptions;
using nv::test::answer;
using nv::test::chunk;
using nv::test::RawServer;
using nv::test::runTask;

// What the libcurl client adds to the transport: the headers it sends, decoding, refusing what the
// old reader let through, the connect limit, proxies from the environment and verified TLS.
namespace {

struct Outcome {
    std::optional<HttpResponse> response;
    QString error;
};

Outcome exchange(HttpClient& client, HttpRequest request, std::optional<qint64> maxBytes = std::nullopt) {
    auto capture = [](HttpClient& c, HttpRequest r, std::optional<qint64> max) -> QCoro::Task<Outcome> {
        try {
            QCoro::Task<HttpResponse> task = max ? c.download(std::move(r), {}, *max) : c.send(std::move(r));
            HttpResponse response = co_await std::move(task);
            co_return Outcome{std::move(response), {}};
        } catch (const std::exception& e) {
            co_return Outcome{std::nullopt, QString::fromUtf8(e.what())};
        }
    };
    return runTask(capture(client, std::move(request), maxBytes), 60000);
}

HttpRequest get(const QString& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

QByteArray headerIn(const QByteArray& request, const QByteArray& name) {
    for (const QByteArray& line : request.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

// `data` as a gzip member (RFC 1952).
QByteArray gzip(const QByteArray& data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.truncate(static_cast<qsizetype>(stream.total_out));
    return out;
}

// Sets an environment variable for one scope, and restores what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

// Every request names the program, the system and the machine, and offers the codings curl decodes.
TEST(CurlHttpClient, SendsItsUserAgentAndAcceptEncoding) {
    RawServer server([](const QByteArray&) { return answer(200, "{}"); });
    CurlHttpClient client(UrlScope({server.pattern()}));
    ASSERT_TRUE(exchange(client, get(server.base() + "/api/bridge/queue")).response);
    const QByteArray sent = server.requests().value(0);
    const QString agent = QString::fromLatin1(headerIn(sent, "User-Agent"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^NordvaneLink/1\.4\.3 \(\S+( \S+)?; \S+\)$)"))
                    .match(agent)
                    .hasMatch())
        << agent.toStdString();
    EXPECT_EQ(agent.toUtf8(), client.userAgent());
    EXPECT_TRUE(headerIn(sent, "Accept-Encoding").contains("gzip")) << sent.toStdString();
}

// A compressed answer arrives decoded; the size limit counts the decoded bytes.
TEST(CurlHttpClient, DecodesCompressedAnswers) {
    const QByteArray json = R"({"items":[)" + QByteArray(4000, ' ') + "]}";
    const QByteArray packed = gzip(json);
    ASSERT_LT(packed.size(), 1000);
    RawServer server([&](const QByteArray&) {
        return answer(200, packed, "Content-Type: application/json\r\nContent-Encoding: gzip\r\n");
    });
    CurlHttpClient client(UrlScope({server.pattern()}));
    const Outcome out = exchange(client, get(server.base() + "/api/bridge/queue"));
    ASSERT_TRUE(out.response) << out.error.toStdString();
    EXPECT_EQ(out.response->body, json);

    const Outcome limited = exchange(client, get(server.base() + "/api/bridge/queue"), 2000);
    EXPECT_EQ(limited.error, "the answer is larger than 2000 bytes");
}

// What the old reader took too kindly is refused, and a compressed transfer coding never passes as the
// file itself.
TEST(CurlHttpClient, RefusesAnswersThatCannotBeReadSafely) {
    const QByteArray design = QByteArray("#PES0001") + QByteArray(3000, 'x');
    const QByteArray packed = gzip(design);
    RawServer::Answer endless(nv::test::chunkedHead(200));
    endless.more = [left = 64]() mutable {
        return left-- > 0 ? chunk(QByteArray(256 * 1024, 'e')) : QByteArray();
    };
    struct Case {
        const char* name;
        RawServer::Answer answer;
        bool download;
        QString error; // empty: decoded to `design`, or refused with any text
    };
    const Case cases[] = {
        {"gzip, chunked transfer coding",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunk(packed) + chunk({})},
         true,
         {}},
        {"switching protocols unasked",
         {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + design},
         true,
         "the server switched protocols unasked"},
        {"a head over 64 KiB in one piece",
         answer(200, design, "X-Padding: " + QByteArray(70 * 1024, 'p') + "\r\n"), true,
         "the answer's headers are too long"},
        {"send() of an endless chunked answer", endless, false, "the answer is larger than 8388608 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server([&](const QByteArray&) { return c.answer; });
        CurlHttpClient client(UrlScope({server.pattern()}));
        const Outcome out = exchange(client, get(server.base() + "/api/bridge/items/i1/file"),
                                     c.download ? std::optional<qint64>(1024 * 1024) : std::nullopt);
        if (out.response) {
            EXPECT_TRUE(c.error.isEmpty()) << "answered " << out.response->status;
            EXPECT_EQ(out.response->body, design) << "decoded, never the compressed bytes";
        } else if (!c.error.isEmpty()) {
            EXPECT_EQ(out.error.toStdString(), c.error.toStdString());
        } else {
            EXPECT_FALSE(out.error.isEmpty());
        }
    }
}

// A header value with a line break or a NUL byte would end the header early: the request fails before
// anything is sent, and the value is not in the text.
TEST(CurlHttpClient, NeverSendsHeaderValuesWithLineBreaks) {
    RawServer server([](const QByteArray&) { return answer(200, "{}"); });
    CurlHttpClient client(UrlScope({server.pattern()}));
    for (const QByteArray& value : {QByteArray("Bearer t\r\nX-Injected: 1"), QByteArray("Bearer t\n"),
                                    QByteArray("Bearer t\r"), QByteArray("Bearer t\0u", 10)}) {
        SCOPED_TRACE(value.toPercentEncoding().toStdString());
        HttpRequest request = get(server.base() + "/api/bridge/queue");
        request.headers = {{"Authorization", value}};
        EXPECT_EQ(exchange(client, request).error,
                  "the Authorization header holds a line break or a NUL byte and was not sent");
    }
    EXPECT_EQ(server.connections(), 0);
}

namespace {

// A socket file descriptor, closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f)
        : fd(f) {}
    Fd(Fd&& other) noexcept
        : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A loopback port whose listen backlog is full: a connection to it never completes.
struct FullBacklog {
    Fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
    std::vector<Fd> fillers;
    quint16 port = 0;

    FullBacklog() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener.fd, 0) != 0 ||
            ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port = ntohs(address.sin_port);
        // Never accepted: these fill the queue, and the kernel drops every later attempt's SYN.
        for (int i = 0; i < 3; ++i) {
            Fd filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            (void)::connect(filler.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers.push_back(std::move(filler));
        }
        ::usleep(100 * 1000);
    }
};

} // namespace

// Connecting is limited to 10 s: a port that never completes a connection fails the call with a text
// that says so, instead of waiting for the system's two minutes.
TEST(CurlHttpClient, GivesUpAConnectionThatNeverCompletes) {
    FullBacklog full;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(full.port);
    CurlHttpClient client(UrlScope({base + "/*"}));
    const auto start = std::chrono::steady_clock::now();
    const Outcome out = exchange(client, get(base + "/api/bridge/queue"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(out.error, "Connection to 127.0.0.1 timed out");
    std::printf("the connection was given up after %.2f s\n", seconds);
}

// Proxies come from the environment as curl reads them: http_proxy carries a plain request, and a host
// named in no_proxy is reached directly.
TEST(CurlHttpClient, UsesTheProxyFromTheEnvironment) {
    RawServer server([](const QByteArray&) { return answer(200, "direct or proxied"); });
    nv::test::HttpProxy proxy;
    const QString base = QStringLiteral("http://localhost:%1").arg(server.port());
    const ScopedEnv noProxyUpper("NO_PROXY", {});
    struct Case {
        const char* name;
        QByteArray noProxy;
        bool throughProxy;
    };
    const Case cases[] = {
        {"through the proxy", "", true},
        {"host in no_proxy", "example.org,localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv httpProxy("http_proxy", proxy.url().toLatin1());
        const ScopedEnv noProxy("no_proxy", c.noProxy);
        CurlHttpClient client(UrlScope({base + "/*"}));
        const qsizetype linesBefore = proxy.requestLines().size();
        const Outcome out = exchange(client, get(base + "/api/bridge/queue"));
        ASSERT_TRUE(out.response) << out.error.toStdString();
        EXPECT_EQ(out.response->body, "direct or proxied");
        EXPECT_EQ(proxy.requestLines().size(), linesBefore + (c.throughProxy ? 1 : 0));
        if (c.throughProxy) {
            EXPECT_EQ(proxy.requestLines().last(), "GET " + base.toLatin1() + "/api/bridge/queue HTTP/1.1");
        }
    }
    EXPECT_EQ(server.requests().size(), 2);
}

// Only this binary and the transport test start TLS: OpenSSL keeps per-thread state that it frees after
// the leak check has run.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}

namespace {

CurlHttpClientOptions trusting(const nv::test::TestCertificates& certificates, const QString& pattern) {
    CurlHttpClientOptions options;
    options.scope = UrlScope({pattern});
    options.caFile = certificates.authority();
    return options;
}

} // namespace

// HTTPS against a server whose certificate the test authority signed: the exchange works; a certificate
// for another host, an expired one and one from an unknown authority are each refused with a text that
// says which, and nothing is sent over the refused connection.
TEST(CurlHttpClient, VerifiesTheServersCertificate) {
    const nv::test::TestCertificates certificates;
    struct Case {
        const char* name;
        const nv::test::TestCertificates::Server& identity;
        QString error; // empty: answered
    };
    const Case cases[] = {
        {"signed by the trusted authority", certificates.good(), {}},
        {"for another host", certificates.otherHost(),
         "the certificate of 127.0.0.1 is for another host name"},
        {"expired", certificates.expired(), "the certificate of 127.0.0.1 has expired"},
        {"unknown authority", certificates.unknownAuthority(),
         "the certificate of 127.0.0.1 is not from a trusted authority"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nv::test::TlsServer server(c.identity,
                                   [](const QByteArray&) { return answer(200, "secret answer"); });
        CurlHttpClient client(trusting(certificates, server.pattern()));
        HttpRequest request = get(server.base() + "/api/bridge/queue");
        request.headers = {{"Authorization", "Bearer secret"}};
        const Outcome out = exchange(client, request);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(out.response) << out.error.toStdString();
            EXPECT_EQ(out.response->body, "secret answer");
            EXPECT_EQ(server.requests().size(), 1);
            continue;
        }
        EXPECT_EQ(out.error.toStdString(), c.error.toStdString());
        QEventLoop settle;
        QTimer::singleShot(200, &settle, &QEventLoop::quit);
        settle.exec();
        EXPECT_EQ(server.bytesReceived(), 0) << "nothing was sent after the refusal";
        EXPECT_EQ(server.connections(), 1) << "and nothing tried again";
    }

    // The program's own trust is the system's: the test authority means nothing to it.
    nv::test::TlsServer server(certificates.good(), [](const QByteArray&) { return answer(200, "{}"); });
    CurlHttpClient client(UrlScope({server.pattern()}));
    EXPECT_EQ(exchange(client, get(server.base() + "/x")).error,
              "the certificate of 127.0.0.1 is not from a trusted authority");
}

// HTTP/2 is offered over TLS: a server that prefers it agrees on it; one that speaks HTTP/1.1 only
// gets HTTP/1.1.
TEST(CurlHttpClient, OffersHttp2OverTls) {
    const nv::test::TestCertificates certificates;
    nv::test::TlsServer h2(certificates.good(), [](const QByteArray&) { return QByteArray(); },
                           {"h2", "http/1.1"});
    CurlHttpClient client(trusting(certificates, h2.pattern()));
    EXPECT_FALSE(exchange(client, get(h2.base() + "/x")).error.isEmpty()) << "this server speaks no HTTP/2";
    EXPECT_EQ(h2.protocols(), QList<QByteArray>{"h2"});

    nv::test::TlsServer h1(certificates.good(), [](const QByteArray&) { return answer(200, "one"); },
                           {"http/1.1"});
    CurlHttpClient plain(trusting(certificates, h1.pattern()));
    const Outcome out = exchange(plain, get(h1.base() + "/x"));
    ASSERT_TRUE(out.response) << out.error.toStdString();
    EXPECT_EQ(h1.protocols(), QList<QByteArray>{"http/1.1"});
}

// What a progress listener throws ends its download with that error, never unwinding through curl;
// the client goes on to answer the next request.
TEST(CurlHttpClient, AThrowingProgressListenerFailsOnlyItsDownload) {
    RawServer server([](const QByteArray&) { return answer(200, QByteArray(64 * 1024, 'x')); });
    CurlHttpClient client(UrlScope({server.pattern()}));
    auto failing = [](HttpClient& c, HttpRequest r) -> QCoro::Task<QString> {
        try {
            QCoro::Task<HttpResponse> task = c.download(
                std::move(r),
                [](qint64, std::optional<qint64>) { throw std::runtime_error("listener broke"); },
                1024 * 1024);
            co_await std::move(task);
            co_return QStringLiteral("answered");
        } catch (const std::exception& e) {
            co_return QString::fromUtf8(e.what());
        }
    };
    EXPECT_EQ(runTask(failing(client, get(server.base() + "/package"))), "listener broke");
    const Outcome next = exchange(client, get(server.base() + "/api/bridge/queue"));
    ASSERT_TRUE(next.response) << next.error.toStdString();
    EXPECT_EQ(next.response->body.size(), 64 * 1024);
}
