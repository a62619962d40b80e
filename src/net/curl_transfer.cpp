#include "curl_transfer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>

namespace nv::net {

namespace {

// Without a limit, an announced length is trusted for the first allocation only up to this size.
constexpr qint64 kUnboundedReserve = 8 * 1024 * 1024;

// Servers close idle connections after a few seconds (5 s is common); one idle for longer is not used
// again, so that a request rarely meets a connection the server is closing.
constexpr long kMaxIdleSeconds = 4;

// OpenSSL's certificate verification results (x509_vfy.h) that a person can act on.
constexpr long kCertificateNotYetValid = 9;
constexpr long kCertificateExpired = 10;
constexpr long kSelfSigned = 18;
constexpr long kSelfSignedInChain = 19;
constexpr long kIssuerUnknown = 20;
constexpr long kLeafUnverifiable = 21;
constexpr long kUnspecified = 1; // what curl leaves when its own check of the host name fails
constexpr long kHostMismatch = 62;
constexpr long kAddressMismatch = 64;

bool isTokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isHeaderName(const QByteArray& name) {
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

// A value that would end the header line, or the whole head, early.
bool breaksHeader(const QByteArray& value) {
    return value.contains('\r') || value.contains('\n') || value.contains('\0');
}

bool hasHeader(const net::HttpHeaders& headers, QByteArrayView name) {
    return std::any_of(headers.begin(), headers.end(), [name](const auto& header) {
        return QByteArrayView(header.first).compare(name, Qt::CaseInsensitive) == 0;
    });
}

QList<QByteArray> codings(const QByteArray& value) {
    QList<QByteArray> list;
    for (const QByteArray& part : value.split(','))
        if (const QByteArray coding = part.trimmed().toLower(); !coding.isEmpty())
            list.append(coding);
    return list;
}

// A length of digits only; anything else (signs, spaces inside, overflow) is no length.
std::optional<qint64> parseLength(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text.toLongLong();
}

} // namespace

CurlTransfer::CurlTransfer(CurlMultiDriver& driver, TransferSetup setup)
    : m_driver(&driver)
    , m_setup(std::move(setup))
    , m_easy(curl_easy_init()) {}

CurlTransfer::~CurlTransfer() {
    if (m_running && m_driver)
        m_driver->remove(m_easy.get());
}

bool CurlTransfer::isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void CurlTransfer::start() {
    if (!m_easy) {
        end(Outcome::Failed, QStringLiteral("libcurl could not make a handle"));
        return;
    }
    if (const std::optional<QString> refused = buildHeaderList()) {
        end(Outcome::Failed, *refused);
        return;
    }
    if (!m_driver) {
        end(Outcome::Cancelled);
        return;
    }
    configure();
    // Running from here: the driver may end the transfer before add() returns.
    m_running = true;
    try {
        m_driver->add(m_easy.get(),
                      [this](CURLcode result, CurlMultiDriver::From from) { finished(result, from); });
    } catch (...) {
        m_running = false;
        throw;
    }
}

void CurlTransfer::cancel() {
    if (m_outcome != Outcome::Pending || m_cancelRequested)
        return;
    m_cancelRequested = true;
    // The abort may come from code that a curl callback called (a progress handler); the handle
    // leaves the multi handle only once curl has returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_outcome != Outcome::Pending)
                return;
            if (m_running && m_driver)
                m_driver->remove(m_easy.get());
            m_running = false;
            end(Outcome::Cancelled);
        },
        Qt::QueuedConnection);
}

std::optional<QString> CurlTransfer::buildHeaderList() {
    const auto append = [this](const QByteArray& line) {
        // The list's head stays the same once there is one; a failed append leaves the list as it was.
        curl_slist* longer = curl_slist_append(m_headerList.get(), line.constData());
        if (!longer)
            return false;
        (void)m_headerList.release();
        m_headerList.reset(longer);
        return true;
    };
    for (const auto& [name, value] : m_setup.headers) {
        if (!isHeaderName(name))
            return QStringLiteral("a header name is not valid: %1")
                .arg(QString::fromLatin1(name.toPercentEncoding()));
        // The value itself is never shown: it may be the device token.
        if (breaksHeader(value))
            return QStringLiteral("the %1 header holds a line break or a NUL byte and was not sent")
                .arg(QString::fromLatin1(name));
        // "Name;" is curl's way of sending a header with an empty value.
        if (!append(value.isEmpty() ? name + ';' : name + ": " + value))
            return QStringLiteral("out of memory");
    }
    // A body is sent at once, without waiting for "100 Continue"; a POST without a content type of
    // its own goes without one rather than as a form.
    const QByteArray& method = m_setup.method;
    const bool sendsBody = m_setup.body || method == "POST" || method == "PUT" || method == "PATCH";
    if (!append("Expect:") ||
        (sendsBody && !hasHeader(m_setup.headers, "Content-Type") && !append("Content-Type:")))
        return QStringLiteral("out of memory");
    return std::nullopt;
}

void CurlTransfer::configure() {
    CURL* easy = m_easy.get();
    m_urlBytes = m_setup.url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, m_urlBytes.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are the client's own to follow, by its own rules.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, m_setup.connectLimitMs);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_setup.userAgent.constData());
    // Every coding curl can decode is offered, and decoded before the body reaches onBody.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_setup.caFile.isEmpty()) {
        const QByteArray caFile = m_setup.caFile.toLocal8Bit();
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData()); // curl copies it
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    // A proxy's answer to CONNECT is not the server's answer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (m_setup.freshConnection) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headerList.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

    const QByteArray& method = m_setup.method;
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !m_setup.body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (m_setup.body || method == "POST" || method == "PUT" || method == "PATCH") {
        // A body, if only an empty one: curl sends its length. It copies nothing; the setup keeps it.
        static const char kNothing[] = "";
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_setup.body ? m_setup.body->constData() : kNothing);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(m_setup.body ? m_setup.body->size() : 0));
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
    }
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* transfer) noexcept {
    auto* self = static_cast<CurlTransfer*>(transfer);
    const size_t bytes = size * count;
    if (self->m_stop || self->m_cancelRequested)
        return 0;
    try {
        return self->takeHeaderLine(QByteArrayView(data, static_cast<qsizetype>(bytes))) ? bytes : 0;
    } catch (...) {
        self->stopOnException();
        return 0;
    }
}

void CurlTransfer::stopOnException() noexcept {
    // An exception must not unwind through curl's C frames: it is kept as the transfer's failure and
    // curl is told to stop.
    m_stop = Outcome::Failed;
    try {
        throw;
    } catch (const std::exception& error) {
        m_stopError = QString::fromLocal8Bit(error.what());
    } catch (...) {
        m_stopError = QStringLiteral("the answer could not be taken");
    }
}

bool CurlTransfer::takeHeaderLine(QByteArrayView line) {
    m_headBytes += line.size();
    if (m_headBytes > kMaxHeadBytes) {
        m_stop = Outcome::Failed;
        m_stopError = QStringLiteral("the answer's headers are too long");
        return false;
    }
    if (m_headComplete)
        return true; // a chunked body's trailers
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // "HTTP/1.1 200 OK", "HTTP/2 200": each head, an interim one included, starts afresh.
        const qsizetype space = line.indexOf(' ');
        const QByteArrayView code =
            space > 0 ? line.sliced(space + 1).first(std::min<qsizetype>(3, line.size() - space - 1))
                      : QByteArrayView();
        m_status = code.size() == 3 ? code.toInt() : 0;
        m_headers.clear();
        return m_status >= 100;
    }
    if (line.isEmpty())
        return endOfHead();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return true; // curl has judged the line already; nothing of it is a header
    m_headers.append(
        {line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    return true;
}

bool CurlTransfer::endOfHead() {
    if (m_status >= 100 && m_status < 200) {
        if (m_status == 101) {
            m_stop = Outcome::Failed;
            m_stopError = QStringLiteral("the server switched protocols unasked");
            return false;
        }
        return true; // an interim answer; the real one follows
    }
    m_headComplete = true;
    const bool redirect = isRedirect(m_status);
    for (const auto& [name, value] : m_headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            for (const QByteArray& coding : codings(value)) {
                if (coding == "chunked") {
                    m_chunked = true;
                } else if (coding != "identity") {
                    // A transfer coding curl would pass on undecoded: compressed bytes would be taken
                    // for the file itself.
                    m_stop = Outcome::Failed;
                    m_stopError = QStringLiteral("the answer's transfer coding %1 is not supported")
                                      .arg(QString::fromLatin1(coding));
                    return false;
                }
            }
        } else if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0) {
            const QList<QByteArray> list = codings(value);
            m_encoded =
                std::any_of(list.begin(), list.end(), [](const QByteArray& c) { return c != "identity"; });
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            m_contentLength = parseLength(value);
        }
    }
    if (m_chunked)
        m_contentLength.reset();
    if (redirect && hasHeader(m_headers, "Location")) {
        // The head is all a redirect needs; its body is never read.
        m_stop = Outcome::Answered;
        return false;
    }
    const std::optional<qint64> max = m_setup.maxBytes;
    // An answer announced too large is refused with its headers, before any of its body is used.
    if (max && m_contentLength.value_or(0) > *max) {
        m_stop = Outcome::TooLarge;
        return false;
    }
    // The whole body at once when its length is known: growing it step by step would hold two
    // copies at each step.
    if (m_contentLength && !m_encoded && m_setup.method != "HEAD")
        m_body.reserve(std::min(*m_contentLength, max.value_or(kUnboundedReserve)));
    return true;
}

size_t CurlTransfer::onBody(char* data, size_t size, size_t count, void* transfer) noexcept {
    auto* self = static_cast<CurlTransfer*>(transfer);
    const size_t bytes = size * count;
    if (self->m_stop || self->m_cancelRequested)
        return 0;
    try {
        return self->takeBody(QByteArrayView(data, static_cast<qsizetype>(bytes))) ? bytes : 0;
    } catch (...) {
        self->stopOnException();
        return 0;
    }
}

bool CurlTransfer::takeBody(QByteArrayView piece) {
    const std::optional<qint64> max = m_setup.maxBytes;
    // Counted on the bytes as they arrive (decoded): an announced length is not all a limit needs.
    if (max && m_received + piece.size() > *max) {
        m_stop = Outcome::TooLarge;
        return false;
    }
    m_body.append(piece);
    m_received += piece.size();
    if (m_setup.onProgress && m_status >= 200 && m_status <= 299 && !piece.isEmpty())
        m_setup.onProgress(m_received, m_encoded ? std::nullopt : m_contentLength);
    return true;
}

void CurlTransfer::finished(CURLcode result, CurlMultiDriver::From from) {
    m_running = false;
    const auto [outcome, error] = endingOf(result);
    end(outcome, error,
        from == CurlMultiDriver::From::EventLoop ? Resumption::Now : Resumption::FromEventLoop);
}

std::pair<CurlTransfer::Outcome, QString> CurlTransfer::endingOf(CURLcode result) const {
    if (m_cancelRequested || result == CURLE_ABORTED_BY_CALLBACK)
        return {Outcome::Cancelled, {}};
    if (m_stop)
        return {*m_stop, m_stopError};
    if (result == CURLE_OK)
        return m_headComplete ? std::pair(Outcome::Answered, QString())
                              : std::pair(Outcome::Failed, QStringLiteral("the answer is not HTTP"));
    return {Outcome::Failed, failureText(result)};
}

QString CurlTransfer::cutText() const {
    if (!m_headComplete)
        return QStringLiteral("Connection closed");
    if (m_chunked)
        return QStringLiteral("the answer ended before its last chunk");
    if (m_contentLength && !m_encoded)
        return QStringLiteral("the answer ended after %1 of %2 bytes").arg(m_received).arg(*m_contentLength);
    return QStringLiteral("Connection closed");
}

QString CurlTransfer::certificateText() const {
    const QString host = m_setup.url.host();
    long verified = 0;
    curl_easy_getinfo(m_easy.get(), CURLINFO_SSL_VERIFYRESULT, &verified);
    switch (verified) {
    case 0: // the chain is trusted; the name did not match
    case kUnspecified:
    case kHostMismatch:
    case kAddressMismatch:
        return QStringLiteral("the certificate of %1 is for another host name").arg(host);
    case kCertificateExpired:
        return QStringLiteral("the certificate of %1 has expired").arg(host);
    case kCertificateNotYetValid:
        return QStringLiteral("the certificate of %1 is not valid yet").arg(host);
    case kSelfSigned:
    case kSelfSignedInChain:
    case kIssuerUnknown:
    case kLeafUnverifiable:
        return QStringLiteral("the certificate of %1 is not from a trusted authority").arg(host);
    default:
        return QStringLiteral("the certificate of %1 is not valid (%2): %3")
            .arg(host, QString::number(verified), QString::fromUtf8(m_errorBuffer));
    }
}

QString CurlTransfer::failureText(CURLcode result) const {
    const QString host = m_setup.url.host();
    const QString detail =
        m_errorBuffer[0] ? QString::fromUtf8(m_errorBuffer) : QString::fromUtf8(curl_easy_strerror(result));
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("Host %1 not found").arg(host);
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("the proxy's host was not found (%1)").arg(detail);
    case CURLE_COULDNT_CONNECT: {
        long error = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_OS_ERRNO, &error);
        if (error == ECONNREFUSED)
            return QStringLiteral("Connection refused");
        if (error == ENETUNREACH)
            return QStringLiteral("Network unreachable");
        if (error == EHOSTUNREACH)
            return QStringLiteral("Host %1 unreachable").arg(host);
        return QStringLiteral("Could not connect to %1").arg(host);
    }
    case CURLE_OPERATION_TIMEDOUT:
        // The connect limit is the only time limit set here; the callers keep their own.
        return QStringLiteral("Connection to %1 timed out").arg(host);
    case CURLE_GOT_NOTHING:
        return QStringLiteral("Connection closed");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return cutText();
    case CURLE_PEER_FAILED_VERIFICATION:
        return certificateText();
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("the secure connection to %1 failed: %2").arg(host, detail);
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("the trusted certificates could not be read");
    case CURLE_BAD_CONTENT_ENCODING:
        return QStringLiteral("the answer's compressed body could not be decoded");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("the answer is not HTTP");
    default:
        return detail;
    }
}

void CurlTransfer::end(Outcome outcome, const QString& error, Resumption resumption) {
    m_outcome = outcome;
    m_error = error;
    if (resumption == Resumption::Now) {
        // The driver calls from the event loop, after curl returned: the waiter may destroy this
        // transfer, or the driver, at once. Resumed here, it saves a turn of the event loop per request.
        if (const auto handle = std::exchange(*m_waiter, {}))
            handle.resume();
        return;
    }
    // Called from inside a call into the transfer or the driver: the waiter resumes from the event
    // loop, once that call has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = std::weak_ptr(m_waiter)] {
            if (const auto waiter = weak.lock())
                if (const auto handle = std::exchange(*waiter, {}))
                    handle.resume();
        },
        Qt::QueuedConnection);
}

} // namespace nv::net
