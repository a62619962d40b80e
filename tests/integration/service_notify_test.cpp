// Notifying the service manager over a real datagram socket, as systemd listens for it.
#include "host/service_notify.h"

#include <nv/unique_fd.h>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

// A listener at `name` ("/path" or "@abstract"); what it received.
class Listener {
public:
    explicit Listener(const QByteArray& name)
        : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The name must fit sun_path. Its terminator is not copied: the zeroed address already
        // supplies one.
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        if (name.startsWith('@'))
            address.sun_path[0] = '\0';
        // The length counts the name's own bytes and no more, because in an abstract name each
        // byte within the length is part of the address; passing sizeof address would bind a
        // different, zero-padded name.
        bound = ::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                              static_cast<size_t>(name.size()))) == 0;
    }
    QByteArray received() {
        char buffer[256];
        // Called after the notifier has returned, so a datagram it sent is already queued; not
        // waiting turns a missing one into an empty result instead of a hang.
        const ssize_t got = ::recv(m_fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        return got > 0 ? QByteArray(buffer, got) : QByteArray();
    }
    bool bound = false;

private:
    nv::UniqueFd m_fd;
};

} // namespace

TEST(ServiceNotify, TheServiceManagerHearsTheStateAtItsSocket) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("notify")));
    // Abstract names live outside the file system, so the temporary folder cannot keep parallel
    // runs apart; the process id does.
    const QByteArray abstract = "@nordvane-notify-test-" + QByteArray::number(::getpid());
    for (const QByteArray& name : {path, abstract}) {
        Listener manager(name);
        ASSERT_TRUE(manager.bound) << name.constData();
        qputenv("NOTIFY_SOCKET", name);
        EXPECT_TRUE(nv::host::notifyServiceManager("READY=1"));
        EXPECT_EQ(manager.received(), "READY=1");
    }
    // Nobody asked, or the name is no socket's.
    for (const QByteArray& name : {QByteArray(), QByteArray("relative"), QByteArray(path + "-gone")}) {
        qputenv("NOTIFY_SOCKET", name);
        EXPECT_FALSE(nv::host::notifyServiceManager("READY=1")) << name.constData();
    }
    qunsetenv("NOTIFY_SOCKET");
}
