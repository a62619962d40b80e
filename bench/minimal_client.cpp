/*
 * Sends HTTP requests over a blocking loopback socket and writes files so that they survive a
 * crash. `get` and `post` build the request head and hand it to `exchange`, which connects on
 * first use, writes the request and cuts one answer out of `m_buffer`. Bytes beyond that answer
 * stay in the buffer for the next call, so calls on one client must not overlap. `writeDurably`
 * stands apart from the client and shares only `writeAll` and `fail`. Errors surface as
 * `std::runtime_error`.
 */
#include "minimal_client.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace nv::bench {

namespace {

// Reads `errno`, so call it right after the failing system call, before another call can change
// it.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("minimal client: " + what + ": " + std::strerror(errno));
}

// Loops because `write` may take only part of the data: with 10 bytes and a first write of 4, the
// next starts at offset 4 with 6 left. A size of 0 writes nothing.
void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("write");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

MinimalHttpClient::MinimalHttpClient(std::uint16_t port, QByteArray bearer)
    : m_port(port)
    , m_bearer(std::move(bearer)) {}

MinimalHttpClient::~MinimalHttpClient() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void MinimalHttpClient::connectOnce() {
    if (m_fd >= 0)
        return;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        fail("socket");
    // Sends small requests at once instead of letting the kernel hold them back to merge with
    // later data.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("connect");
}

QByteArray MinimalHttpClient::get(const QByteArray& path) {
    return exchange(
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + m_bearer + "\r\n\r\n", {});
}

QByteArray MinimalHttpClient::post(const QByteArray& path, const QByteArray& json) {
    return exchange("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + m_bearer +
                        "\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(json.size()) + "\r\n\r\n",
                    json);
}

QByteArray MinimalHttpClient::exchange(const QByteArray& head, const QByteArray& body) {
    connectOnce();
    const QByteArray request = head + body;
    writeAll(m_fd, request.constData(), static_cast<size_t>(request.size()));

    // Appends one read's worth of bytes, however few, so callers loop until they have what they
    // need.
    const auto fill = [this] {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("the connection closed");
            m_buffer.append(chunk, n);
            return;
        }
    };
    qsizetype end = -1;
    while ((end = m_buffer.indexOf("\r\n\r\n")) < 0)
        fill();
    const QByteArray answerHead = m_buffer.left(end);
    m_buffer.remove(0, end + 4);
    const QList<QByteArray> lines = answerHead.split('\n');
    // In `HTTP/1.1 200 OK` the code starts at offset 9, giving 200.
    const int status = lines.first().mid(9, 3).toInt();
    qsizetype length = -1;
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        // Skips the status line and the like; the `\r` that splitting on `\n` leaves behind goes
        // with `trimmed`.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
        else if (name == "transfer-encoding")
            throw std::runtime_error("minimal client: a transfer coding it does not take");
    }
    if (length < 0)
        throw std::runtime_error("minimal client: an answer without Content-Length");
    while (m_buffer.size() < length)
        fill();
    QByteArray answer = m_buffer.left(length);
    m_buffer.remove(0, length);
    // Checked only after the body has left the buffer, so the next request on this socket starts
    // at its own answer. The message quotes just the request line, which keeps the bearer out of
    // it.
    if (status < 200 || status > 299)
        throw std::runtime_error("minimal client: HTTP " + std::to_string(status) + " for " +
                                 head.left(head.indexOf('\r')).toStdString());
    return answer;
}

void writeDurably(const QString& folder, const QString& name, const QByteArray& data) {
    const QByteArray dir = QFile::encodeName(folder);
    const QByteArray temp = dir + "/.minimal-" + QFile::encodeName(name) + ".part";
    const QByteArray final = dir + '/' + QFile::encodeName(name);
    // `O_EXCL` makes an existing temporary file of this name an error instead of overwriting it.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        fail("open");
    writeAll(fd, data.constData(), static_cast<size_t>(data.size()));
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        fail("fsync");
    if (::rename(temp.constData(), final.constData()) != 0)
        fail("rename");
    // The rename changes the folder's own entries, which syncing the file does not cover.
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || ::fsync(dfd) != 0)
        fail("folder sync");
    ::close(dfd);
}

} // namespace nv::bench
