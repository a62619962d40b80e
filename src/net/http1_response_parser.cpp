/*
 * Turns the bytes of an HTTP/1 answer, cut into pieces at any point, into a status, headers and
 * body pieces for a sink. `feed` drives a state machine: bytes collect in `m_pending` until the
 * head is whole, `parseHead` reads it, `startBody` picks the framing, and `readBody` passes the
 * body on without storing it. `m_pending` is shared by the head and later by unfinished chunk
 * lines, so it has to be empty when one use gives way to the other. Once the connection closes,
 * the owner calls `endOfStream` after the last `feed`, because for some answers the close itself
 * marks the end.
 */
#include "http1_response_parser.h"

#include <QList>

#include <algorithm>
#include <limits>

namespace nv::net {

namespace {

bool isDigits(QByteArrayView text) {
    // `all_of` is true for an empty range, so emptiness has to be ruled out separately.
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A length of digits only; anything else (signs, spaces inside, overflow) is no length.
std::optional<qint64> parseLength(QByteArrayView text) {
    // Any 18 digits fit in a qint64, so the conversion below cannot overflow.
    if (!isDigits(text) || text.size() > 18)
        return std::nullopt;
    return text.toLongLong();
}

// The size at the start of a chunk line, before any extension.
std::optional<qint64> parseChunkSize(QByteArrayView line) {
    const qsizetype end = line.indexOf(';');
    const QByteArrayView digits = (end < 0 ? line : line.first(end)).trimmed();
    // Fifteen hex digits are at most 60 bits, which keeps the sum below from overflowing. "1A;x=y"
    // gives the digits "1A" and so 1 * 16 + 10 = 26.
    if (digits.isEmpty() || digits.size() > 15)
        return std::nullopt;
    qint64 size = 0;
    for (const char c : digits) {
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        if (value < 0)
            return std::nullopt;
        size = size * 16 + value;
    }
    return size;
}

bool hasToken(QByteArrayView list, QByteArrayView token) {
    // Compares whole list items, ignoring case: "Keep-Alive, Close" contains "close", while
    // "closed" does not.
    for (const QByteArray& part : list.toByteArray().split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

Http1ResponseParser::Http1ResponseParser(bool headRequest)
    : m_headRequest(headRequest) {}

void Http1ResponseParser::fail(const QString& why) {
    m_state = State::Failed;
    m_error = why;
    m_pending.clear();
}

void Http1ResponseParser::finish() {
    m_state = State::Done;
    m_pending.clear();
}

void Http1ResponseParser::feed(QByteArrayView bytes, const BodySink& sink) {
    if (!bytes.isEmpty())
        m_receivedAnything = true;
    // Each state takes its share off the front of `bytes`, so one piece may carry a head, its body
    // and whatever follows.
    while (!bytes.isEmpty()) {
        switch (m_state) {
        case State::Head: {
            const qsizetype before = m_pending.size();
            m_pending.append(bytes);
            // Searches the joined bytes, since the blank line may be split between two pieces.
            const qsizetype end = m_pending.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_pending.size() > kMaxHeadBytes)
                    fail(QStringLiteral("the answer's headers are too long"));
                return;
            }
            // What follows the head in this piece is body, or the next answer after an interim one.
            const qsizetype used = end + 4 - before;
            // With 10 bytes pending that end in "\r\n" and a new piece "\r\nabc", `end` is 8 and
            // `used` is 8 + 4 - 10 = 2, which leaves "abc".
            bytes = bytes.sliced(used);
            m_pending.truncate(end + 4);
            if (!parseHead())
                return;
            break;
        }
        case State::Body:
            readBody(bytes, sink);
            break;
        case State::Done:
            // Bytes beyond the end of the answer are not parsed, only noted.
            m_excess = true;
            return;
        case State::Failed:
            return;
        }
    }
}

// Returns false only after `fail`. True means `feed` may go on, and the state then tells whether a
// body, another head, the end or a failure in `startBody` comes next.
bool Http1ResponseParser::parseHead() {
    const QList<QByteArray> lines = m_pending.left(m_pending.size() - 4).split('\n');
    m_pending.clear();
    QByteArray statusLine = lines.value(0);
    if (statusLine.endsWith('\r'))
        statusLine.chop(1);
    // "HTTP/1.x SSS reason"
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' ' ||
        !isDigits(QByteArrayView(statusLine).sliced(9, 3)) ||
        (statusLine.size() > 12 && statusLine.at(12) != ' ')) {
        fail(QStringLiteral("the answer is not HTTP"));
        return false;
    }
    m_minorVersion = statusLine.at(7) - '0';
    m_status = QByteArrayView(statusLine).sliced(9, 3).toInt();
    if (m_status < 100) {
        fail(QStringLiteral("the answer is not HTTP"));
        return false;
    }
    m_headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // A colon at 0 means an empty name, and -1 means no colon, as on an empty line; testing
        // this first makes `at(0)` valid. A leading space or tab would be a folded continuation
        // line, which is refused.
        if (colon <= 0 || line.at(0) == ' ' || line.at(0) == '\t') {
            fail(QStringLiteral("the answer has a malformed header"));
            return false;
        }
        m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // Interim answers (100 Continue and the like) precede the real one; 101 is never asked for.
    if (m_status >= 100 && m_status < 200 && m_status != 101) {
        // The state is still Head, so `feed` reads the next head from the remaining bytes, and the
        // interim headers must not mix with it.
        m_headers.clear();
        return true;
    }
    startBody();
    return true;
}

void Http1ResponseParser::startBody() {
    // HTTP/1.1 keeps the connection open by default and HTTP/1.0 closes it; a Connection header
    // overrides either.
    m_keepAlive = m_minorVersion >= 1;
    std::optional<QByteArray> length;
    bool chunked = false;
    bool encoded = false;
    for (const auto& [name, value] : m_headers) {
        if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            if (hasToken(value, "close"))
                m_keepAlive = false;
            else if (hasToken(value, "keep-alive"))
                m_keepAlive = true;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            encoded = true;
            const QList<QByteArray> codings = value.split(',');
            // Only the last coding counts, because chunking marks the body's end only when applied
            // last: "gzip, chunked" is chunked, "chunked, gzip" is not.
            chunked = codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // Repeated lengths must agree; different ones make the body's end unknowable.
            if (length && *length != value) {
                fail(QStringLiteral("the answer has conflicting lengths"));
                return;
            }
            length = value;
        }
    }
    // Set before the cases below, since `finish` and `fail` must be able to replace it.
    m_state = State::Body;
    // These answers have no body whatever their headers announce, so a Content-Length here is not
    // even parsed.
    if (m_headRequest || m_status == 204 || m_status == 304 || m_status == 101) {
        m_framing = Framing::None;
        finish();
        return;
    }
    // Transfer-Encoding wins over Content-Length, and `m_contentLength` is then left unset.
    if (encoded) {
        m_framing = chunked ? Framing::Chunked : Framing::UntilClose;
        if (!chunked)
            m_keepAlive = false;
        return;
    }
    if (length) {
        m_contentLength = parseLength(*length);
        if (!m_contentLength) {
            fail(QStringLiteral("the answer has an invalid length"));
            return;
        }
        m_framing = Framing::Length;
        // `feed` calls `readBody` only when there are bytes, so an empty body has to be finished
        // here.
        if (*m_contentLength == 0)
            finish();
        return;
    }
    m_framing = Framing::UntilClose;
    // Only closing the connection ends such a body, so no other request can follow on it.
    m_keepAlive = false;
}

void Http1ResponseParser::readBody(QByteArrayView& bytes, const BodySink& sink) {
    switch (m_framing) {
    case Framing::None:
        finish();
        return;
    case Framing::UntilClose:
        m_bodyReceived += bytes.size();
        sink(bytes);
        bytes = {};
        return;
    case Framing::Length: {
        // With a length of 10, 8 received and 5 new bytes, this takes 2; the other 3 stay in
        // `bytes`, and `feed` meets them in state Done.
        const qint64 take = std::min<qint64>(bytes.size(), *m_contentLength - m_bodyReceived);
        m_bodyReceived += take;
        sink(bytes.first(take));
        bytes = bytes.sliced(take);
        if (m_bodyReceived == *m_contentLength)
            finish();
        return;
    }
    case Framing::Chunked:
        // The state check stops the loop once the last chunk has finished the answer, leaving
        // later bytes to `feed`.
        while (!bytes.isEmpty() && m_state == State::Body)
            if (!readChunked(bytes, sink))
                return;
        return;
    }
}

// Takes one line off `bytes` without its line ending. An unfinished line waits in `m_pending`, so
// "1" and then "A\r\n" yield "1A". Nothing is returned both when more bytes are needed and when
// the line grew too long; the state tells which.
std::optional<QByteArray> Http1ResponseParser::takeLine(QByteArrayView& bytes) {
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0) {
        m_pending.append(bytes);
        bytes = {};
        if (m_pending.size() > kMaxLineBytes)
            fail(QStringLiteral("the answer has a malformed chunk"));
        return std::nullopt;
    }
    QByteArray line = m_pending + bytes.first(end).toByteArray();
    m_pending.clear();
    bytes = bytes.sliced(end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// One step of a chunked body; false when it needs more bytes or failed.
bool Http1ResponseParser::readChunked(QByteArrayView& bytes, const BodySink& sink) {
    // "5\r\nhello\r\n0\r\n\r\n" goes through Size (5), Data, DataEnd, Size (0) and Trailer, whose
    // empty line finishes the answer.
    switch (m_chunkStep) {
    case ChunkStep::Size: {
        const std::optional<QByteArray> line = takeLine(bytes);
        if (!line)
            return false;
        const std::optional<qint64> size = parseChunkSize(*line);
        // The digit limit bounds one chunk; this keeps the total in `m_bodyReceived` from
        // overflowing over many.
        if (!size || *size > std::numeric_limits<qint64>::max() - m_bodyReceived) {
            fail(QStringLiteral("the answer has a malformed chunk"));
            return false;
        }
        m_chunkLeft = *size;
        m_chunkStep = *size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
        return true;
    }
    case ChunkStep::Data: {
        const qint64 take = std::min<qint64>(bytes.size(), m_chunkLeft);
        m_chunkLeft -= take;
        m_bodyReceived += take;
        sink(bytes.first(take));
        bytes = bytes.sliced(take);
        if (m_chunkLeft == 0)
            m_chunkStep = ChunkStep::DataEnd;
        return true;
    }
    case ChunkStep::DataEnd: {
        const std::optional<QByteArray> line = takeLine(bytes);
        if (!line)
            return false;
        // Chunk data is followed by a bare line ending; anything else means the announced size did
        // not match the data.
        if (!line->isEmpty()) {
            fail(QStringLiteral("the answer has a malformed chunk"));
            return false;
        }
        m_chunkStep = ChunkStep::Size;
        return true;
    }
    case ChunkStep::Trailer: {
        const std::optional<QByteArray> line = takeLine(bytes);
        if (!line)
            return false;
        // Trailer fields before the empty line are dropped and do not reach `m_headers`.
        if (line->isEmpty())
            finish();
        return true;
    }
    }
    return false;
}

void Http1ResponseParser::endOfStream() {
    switch (m_state) {
    case State::Head:
        fail(QStringLiteral("Connection closed"));
        return;
    case State::Body:
        // For this framing the close is the regular end; with a length or chunks, still being in
        // Body means the answer was cut short.
        if (m_framing == Framing::UntilClose) {
            finish();
            m_keepAlive = false;
        } else if (m_framing == Framing::Length) {
            fail(QStringLiteral("the answer ended after %1 of %2 bytes")
                     .arg(m_bodyReceived)
                     .arg(*m_contentLength));
        } else {
            fail(QStringLiteral("the answer ended before its last chunk"));
        }
        return;
    case State::Done:
        // The answer stays valid, but its connection is gone and cannot be used again.
        m_keepAlive = false;
        return;
    case State::Failed:
        return;
    }
}

} // namespace nv::net
