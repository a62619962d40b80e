#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace nv::bench {

// The least an HTTP/1.1 client can do: one blocking loopback socket kept alive across requests, the
// request written in one piece, the answer read up to its Content-Length. No event loop, no timers, no
// threads: the reference that the program's own mirroring is measured against.
class MinimalHttpClient {
public:
    MinimalHttpClient(std::uint16_t port, QByteArray bearer);
    ~MinimalHttpClient();
    MinimalHttpClient(const MinimalHttpClient&) = delete;
    MinimalHttpClient& operator=(const MinimalHttpClient&) = delete;

    // The body of a 2xx answer; anything else throws.
    QByteArray get(const QByteArray& path);
    QByteArray post(const QByteArray& path, const QByteArray& json);

private:
    QByteArray exchange(const QByteArray& head, const QByteArray& body);
    void connectOnce();

    std::uint16_t m_port;
    QByteArray m_bearer;
    int m_fd = -1;
    QByteArray m_buffer; // bytes read past the last answer
};

// The durable write the program makes of each design file: a temporary file beside it, written and
// synced, renamed over the name, then the folder synced.
void writeDurably(const QString& folder, const QString& name, const QByteArray& data);

} // namespace nv::bench
