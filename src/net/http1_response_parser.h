#pragma once

#include "http_client.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace nv::net {

// Reads one HTTP/1.1 answer from the bytes of a connection as they arrive: the status line, the
// headers and a body framed by its length, by chunks or by the end of the connection. It says exactly
// when the answer is whole, so a body cut off anywhere (in a chunk, between chunks, before its length)
// is never taken for a complete one. Interim 1xx answers are skipped.
class Http1ResponseParser {
public:
    enum class State { Head, Body, Done, Failed };
    using BodySink = std::function<void(QByteArrayView bytes)>;

    // `headRequest`: the answer to a HEAD request has no body whatever its headers say.
    explicit Http1ResponseParser(bool headRequest = false);

    // Takes the next bytes of the connection; body bytes go to `sink` as they are found. Bytes after a
    // whole answer are counted as `excess` (the connection cannot be used again).
    void feed(QByteArrayView bytes, const BodySink& sink);
    // The connection ended. A body that runs until the end is whole now; anything else unfinished fails.
    void endOfStream();

    State state() const { return m_state; }
    bool headComplete() const { return m_state == State::Body || m_state == State::Done; }
    bool receivedAnything() const { return m_receivedAnything; }
    // Why the answer failed, in the words the client reports.
    const QString& error() const { return m_error; }

    int status() const { return m_status; }
    const HttpHeaders& headers() const { return m_headers; }
    // The announced body length, if the answer is framed by one.
    std::optional<qint64> contentLength() const { return m_contentLength; }
    qint64 bodyReceived() const { return m_bodyReceived; }
    // Whether the connection may carry another request once the answer is done.
    bool reusable() const { return m_state == State::Done && m_keepAlive && !m_excess; }

    // Limits on what a peer may send outside a body.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qsizetype kMaxLineBytes = 8 * 1024;

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    bool parseHead();
    void startBody();
    void readBody(QByteArrayView& bytes, const BodySink& sink);
    bool readChunked(QByteArrayView& bytes, const BodySink& sink);
    std::optional<QByteArray> takeLine(QByteArrayView& bytes);
    void fail(const QString& why);
    void finish();

    bool m_headRequest;
    State m_state = State::Head;
    bool m_receivedAnything = false;
    bool m_excess = false;
    QString m_error;
    QByteArray m_pending; // head bytes, or a partial chunk line, not yet complete

    int m_status = 0;
    int m_minorVersion = 1;
    HttpHeaders m_headers;
    bool m_keepAlive = true;
    Framing m_framing = Framing::None;
    std::optional<qint64> m_contentLength;
    qint64 m_bodyReceived = 0;
    ChunkStep m_chunkStep = ChunkStep::Size;
    qint64 m_chunkLeft = 0;
};

} // namespace nv::net
