/*
 * Turns calls such as pairing, listing machines or fetching a label into HTTP requests to the
 * configured server, and the answers into values or exceptions. JSON calls build a
 * BridgeRequestOptions and meet in bridgeRequest(), which sets the headers, sends, sorts the
 * failures and parses the body; a call without an abort signal first goes through limitedRequest()
 * to get a time limit. File and label downloads use rawGet() instead, which stops a stalled
 * transfer but sets no limit on the total time, and leaves the status to its caller. The
 * configuration comes with the call, so nothing is remembered between calls.
 */
#include "bridge_client.h"

#include "device_token.h"
#include "errors.h"
#include "log/categories.h"
#include "normalizers.h"

#include "async/clock.h"
#include "platform/system_info.h"

#include <cmath>
#include <initializer_list>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>
#include <utility>

namespace nv::engine {

namespace {

using net::HttpHeaders;

// An item id is one path segment whatever it holds ("/", "?", "#", spaces, non-ASCII letters).
QString itemPath(const QString& itemId) {
    // The encoder works on the UTF-8 bytes, so "a/b é" becomes "a%2Fb%20%C3%A9". Its output is
    // ASCII, which fromLatin1 takes without loss.
    return QStringLiteral("/api/bridge/items/") + QString::fromLatin1(QUrl::toPercentEncoding(itemId));
}

const QString kDefaultDeviceName = QStringLiteral("Nordvane Link PC");

// A JSON object with its members in the order given (QJsonObject would sort them).
QByteArray orderedBody(std::initializer_list<std::pair<const char*, QJsonValue>> members) {
    // Each member is serialised as an object of its own, which leaves the escaping of names and
    // values to QJsonDocument. A size of 1 means that just the opening brace is there, so the
    // first member gets no comma.
    QByteArray out = "{";
    for (const auto& [name, value] : members) {
        if (out.size() > 1)
            out += ',';
        const QByteArray pair =
            QJsonDocument(QJsonObject{{QLatin1String(name), value}}).toJson(QJsonDocument::Compact);
        out += pair.mid(1, pair.size() - 2); // "name":value without the braces
    }
    return out + '}';
}

// Any JSON text, scalars included (QJsonDocument alone takes only objects and arrays).
QJsonValue parseJson(const QByteArray& body) {
    QJsonParseError error{};
    // The brackets make a scalar acceptable: true is parsed as [true] and its first element is the
    // answer. They would also let "1,2" or an empty body through, as arrays of two and of no
    // elements, hence the size check.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error == QJsonParseError::NoError && doc.array().size() == 1)
        return doc.array().first();
    if (error.error == QJsonParseError::NoError)
        QJsonDocument::fromJson(body, &error); // for the parser's own words about the bare text
    throw Error(error.error == QJsonParseError::NoError ? QStringLiteral("illegal value")
                                                        : error.errorString(),
                ErrorKind::Parse);
}

// The Authorization value for a token read from the configuration; a token that would change the
// request is refused before anything is sent.
QByteArray bearer(const QString& token) {
    // Both callers build the header outside their try blocks, so this error reaches the caller as
    // it is and not as a network failure.
    if (!isSendableToken(token))
        throw Error(QString::fromLatin1(kBadStoredToken));
    return "Bearer " + token.toUtf8();
}

// Replaces rather than adds: header names are compared without regard to case, so "authorization"
// gives way to "Authorization" and one value remains. When two calls set the same name, the later
// one wins.
void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value) {
    for (auto it = headers.begin(); it != headers.end();) {
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            it = headers.erase(it);
        else
            ++it;
    }
    headers.append({name, value});
}

// Accepts 1 to 64 printable ASCII characters without spaces, such as "Europe/Oslo". Line breaks
// are refused, so a value cannot start another header, and toLatin1() loses nothing on what
// passes.
bool fitsLocaleHeader(const QString& value) {
    if (value.isEmpty() || value.size() > 64)
        return false;
    for (const QChar c : value)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    return true;
}

bool success(int status) {
    return status >= 200 && status <= 299;
}

// Cancels a clock timer when the call that armed it ends, either way.
class TimerGuard {
public:
    TimerGuard(async::Clock& clock, async::TimerId id)
        : m_clock(clock)
        , m_id(id) {}
    // Not copyable, as a copy would cancel the timer while the call it limits is still running.
    TimerGuard(const TimerGuard&) = delete;
    TimerGuard& operator=(const TimerGuard&) = delete;
    // Also runs after the timer has fired, when the abort it caused ends the call with an
    // exception.
    ~TimerGuard() { m_clock.cancel(m_id); }

private:
    async::Clock& m_clock;
    async::TimerId m_id;
};

// Cancels a download once no byte has arrived for `limitMs`. One timer is armed at a time; when it
// fires early (bytes came meanwhile) it is armed again for the rest of the idle span.
class IdleWatch {
public:
    IdleWatch(async::Clock& clock, qint64 limitMs, async::AbortController controller)
        : m_state(std::make_shared<State>(State{clock, limitMs, std::move(controller), clock.now(), 0})) {
        // The last byte is set to the present time above, so waiting for the first byte counts as
        // idle time too.
        arm(m_state, limitMs);
    }
    IdleWatch(const IdleWatch&) = delete;
    IdleWatch& operator=(const IdleWatch&) = delete;
    // Since arm() stores the new id whenever it arms again, this cancels the latest timer and not
    // the one from the constructor.
    ~IdleWatch() { m_state->clock.cancel(m_state->timer); }

    net::ReceiveProgress progress() const {
        // Notes the time and leaves the timer alone, so frequent progress calls stay cheap. The
        // callback owns a share of the state, which therefore lasts as long as the HTTP client
        // keeps the callback, even past the watch itself.
        return [state = m_state](qint64, std::optional<qint64>) { state->lastByte = state->clock.now(); };
    }

private:
    // Held by shared pointer because the watch, the progress callback and the timer callback all
    // use it. The clock is a reference and has to outlive them.
    struct State {
        async::Clock& clock;
        qint64 limitMs;
        async::AbortController controller;
        qint64 lastByte;
        async::TimerId timer;
    };

    static void arm(const std::shared_ptr<State>& state, qint64 delayMs) {
        // The weak pointer keeps a waiting timer from holding the state alive; once the state is
        // gone, the callback does nothing.
        state->timer = state->clock.after(delayMs, [weak = std::weak_ptr(state)] {
            const auto s = weak.lock();
            if (!s)
                return;
            // With a limit of 60 s and the last byte 45 s after arming, idle is 15 s when the
            // timer fires. The next one runs for 45 s and so fires 60 s after that byte, unless
            // more arrive.
            const qint64 idle = s->clock.now() - s->lastByte;
            if (idle < s->limitMs) {
                arm(s, s->limitMs - idle);
                return;
            }
            // No timer is armed after this, so one watch aborts its download at most once.
            s->controller.abort(std::make_exception_ptr(Error(QStringLiteral("time limit reached"))));
        });
    }

    std::shared_ptr<State> m_state;
};

// Request bodies are built here, outside coroutines (GCC 12: docs/coroutines.md, 3).
BridgeRequestOptions post(std::optional<QByteArray> body = std::nullopt) {
    BridgeRequestOptions options;
    options.method = "POST";
    options.body = std::move(body);
    return options;
}

// The code is tidied as typed by hand: " ab12 " is sent as "AB12".
BridgeRequestOptions pairRequest(const QString& code, const QString& name) {
    return post(orderedBody(
        {{"code", code.trimmed().toUpper()}, {"type", QStringLiteral("desktop")}, {"name", name}}));
}

BridgeRequestOptions machineRequest(const QString& name, const QString& format) {
    return post(orderedBody({{"name", name}, {"format", format}}));
}

BridgeRequestOptions bindRequest(const QString& machineId) {
    return post(orderedBody({{"machineId", machineId}}));
}

// An item's events without a note, its label's "printed" mark and the status report say the same when
// they arrive twice; pairing and machine creation would not.
BridgeRequestOptions repeatable(BridgeRequestOptions options) {
    options.repeatable = true;
    return options;
}

// An event with a note goes on a connection of its own: a second one would show the note twice.
BridgeRequestOptions eventRequest(const QString& type, const std::optional<QString>& note) {
    // An empty note counts as none: it is left out of the body, and the event stays repeatable.
    if (note && !note->isEmpty())
        return post(orderedBody({{"type", type}, {"note", *note}}));
    return repeatable(post(orderedBody({{"type", type}})));
}

BridgeRequestOptions waitRequest(std::shared_ptr<async::AbortSignal> signal) {
    BridgeRequestOptions options;
    options.signal = std::move(signal);
    return options;
}

// Without a known version the query is left out altogether. The five characters passed to the
// encoder stay as they are, as in JavaScript's encodeURIComponent; "a b&c" becomes "a%20b%26c".
QString waitPath(const std::optional<QString>& since) {
    QString path = QStringLiteral("/api/bridge/wait");
    if (since && !since->isEmpty())
        path += QStringLiteral("?since=") + QString::fromLatin1(QUrl::toPercentEncoding(*since, "!*'()"));
    return path;
}

net::HttpRequest rawRequest(const LinkConfig& config, const QString& path, const HttpHeaders& extra) {
    net::HttpRequest request;
    request.url = config.serverUrl + path;
    // A missing token goes to bearer() as an empty one, whereas bridgeRequest() then leaves the
    // header out.
    request.headers.append(
        qMakePair(QByteArray("Authorization"), bearer(config.deviceToken.value_or(QString()))));
    // Appended without replacing, so `extra` must not hold an Authorization header of its own.
    request.headers.append(extra);
    return request;
}

std::optional<LabelSize> sizeOf(const net::HttpResponse& response) {
    return labelSizeFromHeaders(response.header("X-Label-Width-Mm"), response.header("X-Label-Height-Mm"));
}

// Thrown from plain code: temporaries in a throw inside a coroutine body are what GCC 12 mishandles.
[[noreturn]] void throwNoMachine() {
    throw Error(QStringLiteral("the service returned no machine"), ErrorKind::Parse);
}

} // namespace

// The three references are kept, so what they refer to must outlive the client and its unfinished
// tasks.
BridgeClient::BridgeClient(net::HttpClient& http, const platform::SystemInfo& system, async::Clock& clock)
    : m_http(http)
    , m_system(system)
    , m_clock(clock) {}

// Sends one JSON request and returns the parsed answer. No answer at all throws a Network error,
// 401 throws UnauthorizedError, another status outside 200–299 throws HttpStatusError, and a body
// that is not JSON throws a Parse error.
QCoro::Task<QJsonValue> BridgeClient::bridgeRequest(ConfigPtr config, QString path,
                                                    BridgeRequestOptions options) {
    // limitedRequest() calls back with a signal set, so the second pass skips this branch and the
    // recursion ends there. A caller that brings its own signal gets no time limit here.
    if (!options.signal) {
        const QJsonValue limited =
            co_await limitedRequest(std::move(config), std::move(path), std::move(options), kRequestLimitMs);
        co_return limited;
    }
    net::HttpRequest request;
    request.method = options.method;
    request.url = config->serverUrl + path;
    // The caller's headers go in first, so the token and the content type set below replace
    // entries of the same name.
    for (const auto& [name, value] : options.headers)
        setHeader(request.headers, name, value);
    // Before pairing there is no token, and the request goes out without the header.
    if (config->deviceToken)
        setHeader(request.headers, "Authorization", bearer(*config->deviceToken));
    if (options.body)
        setHeader(request.headers, "Content-Type", "application/json");
    request.body = std::move(options.body);
    request.repeatable = options.repeatable;
    // A second owner of the signal, since the next line moves it out of the options and the catch
    // block still has to ask it whether the request was stopped.
    const std::shared_ptr<async::AbortSignal> abortSignal = options.signal;
    request.signal = std::move(options.signal);

    net::HttpResponse response;
    try {
        response = co_await m_http.download(std::move(request), {}, kJsonLimitBytes);
    } catch (const std::exception& e) {
        // A stop through the signal, by the caller or by the time limit, is logged as information;
        // other failures are warnings. Both reach the caller as the same Network error.
        if (!abortSignal->aborted())
            qCWarning(logging::lcBridge).noquote() << options.method << path << "failed:" << errorText(e);
        else
            qCInfo(logging::lcBridge).noquote()
                << options.method << path << "stopped:" << errorText(abortSignal->reason());
        throw Error(QStringLiteral("network: ") + errorText(e), ErrorKind::Network);
    }
    if (response.status == 401) {
        qCWarning(logging::lcBridge).noquote() << options.method << path << "answered 401 unauthorized";
        throw UnauthorizedError();
    }
    if (!success(response.status)) {
        qCWarning(logging::lcBridge).noquote() << options.method << path << "answered" << response.status;
        throw HttpStatusError(response.status, path);
    }
    // An empty body is no JSON value and throws, also for callers such as markPrinted() that
    // ignore the answer.
    co_return parseJson(response.body);
}

QCoro::Task<QJsonValue> BridgeClient::bridgeRequest(ConfigPtr config, QString path) {
    return bridgeRequest(std::move(config), std::move(path), BridgeRequestOptions());
}

// Arguments of co_awaited calls below are named locals handed over with std::move (GCC 12:
// docs/coroutines.md, 1).

QCoro::Task<QJsonValue> BridgeClient::limitedRequest(ConfigPtr config, QString path,
                                                     BridgeRequestOptions options, qint64 limitMs) {
    async::AbortController controller;
    // Replaces a signal already in the options, so callers with a signal of their own must go to
    // bridgeRequest() directly.
    options.signal = controller.signal();
    // The client cancels the request and fails with its own cancellation message, which the request
    // reports as a network error; the reason is only for those who look at the signal.
    const TimerGuard limit(m_clock, m_clock.after(limitMs, [controller]() mutable {
        controller.abort(std::make_exception_ptr(Error(QStringLiteral("time limit reached"))));
    }));
    // `limit` lives in this coroutine's frame while the request is awaited, and cancels the timer
    // when it returns or throws.
    const QJsonValue answer = co_await bridgeRequest(std::move(config), std::move(path), std::move(options));
    co_return answer;
}

// Exchanges a pairing code for a device token and returns the token; storing it is left to the
// caller. The request is not marked repeatable.
QCoro::Task<QString> BridgeClient::pair(ConfigPtr config, QString code) {
    const auto host = m_system.hostName();
    QString path = QStringLiteral("/api/bridge/pair");
    BridgeRequestOptions options = pairRequest(code, host && !host->isEmpty() ? *host : kDefaultDeviceName);
    const QJsonValue answer = co_await bridgeRequest(std::move(config), std::move(path), std::move(options));
    // A missing member, one that is not a string, or an answer that is not an object gives an
    // empty string here.
    const QString token = answer[QLatin1String("deviceToken")].toString();
    // Storing an empty token would leave the program paired with nothing to show for it.
    if (token.isEmpty())
        throw Error(QStringLiteral("pairing answered without a device token"));
    // Checked with the same test as in bearer(), so a token that later requests would refuse fails
    // now, during pairing.
    if (!isSendableToken(token))
        throw Error(QString::fromLatin1(kBadPairedToken));
    co_return token;
}

QCoro::Task<std::vector<Machine>> BridgeClient::listMachines(ConfigPtr config) {
    QString path = QStringLiteral("/api/bridge/machines");
    BridgeRequestOptions options;
    const QJsonValue answer = co_await bridgeRequest(std::move(config), std::move(path), std::move(options));
    co_return machinesFrom(answer[QLatin1String("machines")]);
}

QCoro::Task<Machine> BridgeClient::createMachine(ConfigPtr config, QString name, QString format) {
    QString path = QStringLiteral("/api/bridge/machines");
    BridgeRequestOptions options = machineRequest(name, format);
    const QJsonValue answer = co_await bridgeRequest(std::move(config), std::move(path), std::move(options));
    std::optional<Machine> created = machineFrom(answer[QLatin1String("machine")]);
    if (!created)
        throwNoMachine();
    co_return std::move(*created);
}

// Calls limitedRequest() itself to use kBindLimitMs in place of the usual kRequestLimitMs. The
// answer's content is ignored, though it must still parse.
QCoro::Task<void> BridgeClient::bindMachine(ConfigPtr config, QString machineId) {
    QString path = QStringLiteral("/api/bridge/bind");
    BridgeRequestOptions options = bindRequest(machineId);
    co_await limitedRequest(std::move(config), std::move(path), std::move(options), kBindLimitMs);
}

QCoro::Task<void> BridgeClient::postItemEvent(ConfigPtr config, QString itemId, QString type,
                                              std::optional<QString> note) {
    QString path = itemPath(itemId) + QStringLiteral("/events");
    BridgeRequestOptions options = eventRequest(type, note);
    co_await bridgeRequest(std::move(config), std::move(path), std::move(options));
}

QCoro::Task<void> BridgeClient::postItemEvent(ConfigPtr config, QString itemId, QString type) {
    return postItemEvent(std::move(config), std::move(itemId), std::move(type), std::nullopt);
}

// Hands on the parsed JSON unchecked, so its shape is for the caller to verify.
QCoro::Task<QJsonValue> BridgeClient::queue(ConfigPtr config) {
    return bridgeRequest(std::move(config), QStringLiteral("/api/bridge/queue"), BridgeRequestOptions());
}

// The caller's signal takes the place of the usual time limit, so the wait may last until that
// signal stops it. A null signal brings kRequestLimitMs back.
QCoro::Task<WaitAnswer> BridgeClient::waitForChange(ConfigPtr config, std::optional<QString> since,
                                                    std::shared_ptr<async::AbortSignal> signal) {
    QString path = waitPath(since);
    BridgeRequestOptions options = waitRequest(std::move(signal));
    const QJsonValue answer = co_await bridgeRequest(std::move(config), std::move(path), std::move(options));
    WaitAnswer result;
    // Without these members the answer reads as an empty version and no change; an empty version
    // passed back as `since` is left out of the next path.
    result.version = answer[QLatin1String("version")].toString();
    result.changed = answer[QLatin1String("changed")].toBool();
    co_return result;
}

QCoro::Task<bool> BridgeClient::postStatus(ConfigPtr config, QJsonObject record) {
    QString path = QStringLiteral("/api/bridge/status");
    BridgeRequestOptions options = repeatable(post(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    const QJsonValue answer =
        co_await limitedRequest(std::move(config), std::move(path), std::move(options), kStatusLimitMs);
    // Just the JSON value true counts; a missing member, 1 or "true" gives false.
    co_return answer[QLatin1String("printsLabels")] == QJsonValue(true);
}

QCoro::Task<QStringList> BridgeClient::pendingLabels(ConfigPtr config) {
    QString path = QStringLiteral("/api/bridge/labels/pending");
    BridgeRequestOptions options;
    const QJsonValue answer = co_await bridgeRequest(std::move(config), std::move(path), std::move(options));
    QStringList ids;
    // Without an "ids" array this is empty, and the result is an empty list rather than an error.
    const QJsonArray listed = answer[QLatin1String("ids")].toArray();
    for (const QJsonValue id : listed)
        if (id.isString()) // nothing else can name an item
            ids.append(id.toString());
    co_return ids;
}

QCoro::Task<void> BridgeClient::markPrinted(ConfigPtr config, QString itemId) {
    QString path = itemPath(itemId) + QStringLiteral("/label/printed");
    BridgeRequestOptions options = repeatable(post());
    co_await bridgeRequest(std::move(config), std::move(path), std::move(options));
}

// Downloads bytes with the token attached and returns the response whatever its status, which the
// caller has to check. `maxBytes` is passed on as the limit for the download.
QCoro::Task<net::HttpResponse> BridgeClient::rawGet(ConfigPtr config, QString path, HttpHeaders extra,
                                                    qint64 maxBytes) {
    net::HttpRequest request = rawRequest(*config, path, extra);
    async::AbortController controller;
    request.signal = controller.signal();
    // Must live until the download ends, as its destructor cancels the timer. A slow transfer may
    // go on as long as bytes keep coming within kDownloadIdleLimitMs of one another.
    IdleWatch idle(m_clock, kDownloadIdleLimitMs, controller);
    net::HttpResponse response;
    try {
        response = co_await m_http.download(std::move(request), idle.progress(), maxBytes);
    } catch (const std::exception& e) {
        // An abort by the idle watch arrives here as well, so a stalled download and a failed
        // connection are both Network errors.
        throw Error(errorText(e), ErrorKind::Network);
    }
    co_return response;
}

QCoro::Task<QByteArray> BridgeClient::itemFile(ConfigPtr config, QString itemId) {
    QString path = itemPath(itemId) + QStringLiteral("/file");
    HttpHeaders extra;
    const net::HttpResponse response =
        co_await rawGet(std::move(config), std::move(path), std::move(extra), kDesignFileLimitBytes);
    if (response.status == 401)
        throw UnauthorizedError();
    if (!success(response.status))
        throw Error(QStringLiteral("HTTP %1 file").arg(response.status), ErrorKind::Http, response.status);
    co_return response.body;
}

QCoro::Task<std::optional<LabelPdf>> BridgeClient::fetchPdf(ConfigPtr config, QString itemId) {
    QString path = itemPath(itemId) + QStringLiteral("/label");
    HttpHeaders extra = localeHeaders();
    const net::HttpResponse response =
        co_await rawGet(std::move(config), std::move(path), std::move(extra), kLabelLimitBytes);
    if (response.status == 401)
        throw UnauthorizedError();
    // 204 means there is no label for the item. It has to be tested before success(), which
    // accepts it as part of 200–299 and would give a label with no content.
    if (response.status == 204)
        co_return std::nullopt;
    if (!success(response.status))
        throw Error(QStringLiteral("HTTP %1 label").arg(response.status), ErrorKind::Http, response.status);
    LabelPdf label;
    label.pdf = response.body;
    label.size = sizeOf(response);
    co_return label;
}

// Works like fetchPdf() but for a path without an item, and returns a label or throws, with no
// empty result.
QCoro::Task<LabelPdf> BridgeClient::testLabel(ConfigPtr config) {
    QString path = QStringLiteral("/api/bridge/label/test");
    HttpHeaders extra = localeHeaders();
    const net::HttpResponse response =
        co_await rawGet(std::move(config), std::move(path), std::move(extra), kLabelLimitBytes);
    if (response.status == 401)
        throw UnauthorizedError();
    if (!success(response.status))
        throw Error(QStringLiteral("HTTP %1 test label").arg(response.status), ErrorKind::Http,
                    response.status);
    LabelPdf label;
    label.pdf = response.body;
    label.size = sizeOf(response);
    co_return label;
}

// The two headers are independent: one that the system cannot supply or that does not fit is left
// out, and the request goes on without it.
HttpHeaders BridgeClient::localeHeaders() const {
    HttpHeaders headers;
    if (const auto zone = m_system.timeZone(); zone && fitsLocaleHeader(*zone))
        headers.append(qMakePair(QByteArray("X-Link-Timezone"), zone->toLatin1()));
    if (const auto locale = m_system.uiLanguage(); locale && fitsLocaleHeader(*locale))
        headers.append(qMakePair(QByteArray("X-Link-Locale"), locale->toLatin1()));
    return headers;
}

} // namespace nv::engine
