// Answers of an HTTP server as the client reads them, in pieces of any size: whatever arrives, the
// body handed on is exactly what the framing says, and an answer is whole only when its framing ended.
#include "net/http1_response_parser.h"
#include "require.h"

#include <cstddef>
#include <cstdint>

using nv::fuzz::require;
using nv::net::Http1ResponseParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first byte chooses how the bytes are cut into pieces, the second whether the request was HEAD.
    const size_t step = 1 + data[0] % 64;
    const bool head = data[1] & 1;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));

    Http1ResponseParser parser(head);
    qint64 body = 0;
    for (qsizetype at = 0; at < bytes.size(); at += static_cast<qsizetype>(step))
        parser.feed(bytes.sliced(at, std::min<qsizetype>(static_cast<qsizetype>(step), bytes.size() - at)),
                    [&](QByteArrayView piece) { body += piece.size(); });
    require(parser.bodyReceived() == body);
    const bool wholeBeforeEnd = parser.state() == Http1ResponseParser::State::Done;
    parser.endOfStream();
    using State = Http1ResponseParser::State;
    require(parser.state() == State::Done || parser.state() == State::Failed);
    require((parser.state() == State::Failed) == !parser.error().isEmpty());
    if (parser.state() == State::Done && parser.contentLength())
        require(body == *parser.contentLength());
    if (wholeBeforeEnd || parser.state() == State::Done)
        require(parser.status() >= 100 && parser.status() <= 999);
    require(!parser.reusable());
    return 0;
}
