/*
 * Asks the session bus about the Secret Service without reading any secret. One coroutine finds
 * out whether the service runs or could be started, the other reads the lock state of the default
 * collection. Neither throws for a failed bus call: an error reply counts as false.
 */
#include "credential_service.h"

#include <qcoro/qcorodbus.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringList>

namespace nv::platform {

namespace {

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

QDBusMessage busCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

} // namespace

QCoro::Task<bool> credentialServiceExists() {
    // Without a session bus (a server, a session without one) the connection fails at once.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    // The bus itself answers this, so asking does not start the service.
    QDBusMessage owner = busCall(QStringLiteral("NameHasOwner"));
    owner << kSecretService;
    const QDBusPendingReply<bool> running = co_await bus.asyncCall(owner);
    if (running.isValid() && running.value())
        co_return true;
    // Reached when nobody owns the name or the first call failed. A service listed here counts as
    // present, since the bus starts it on first use.
    const QDBusPendingReply<QStringList> startable =
        co_await bus.asyncCall(busCall(QStringLiteral("ListActivatableNames")));
    co_return startable.isValid() && startable.value().contains(kSecretService);
}

QCoro::Task<bool> credentialServiceLocked() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kSecretService, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusPendingReply<QDBusVariant> locked = co_await bus.asyncCall(get);
    // The property arrives wrapped in a D-Bus variant and is unpacked before the conversion. The
    // validity check comes first because an error reply carries no value.
    co_return locked.isValid() && locked.value().variant().toBool();
}

} // namespace nv::platform
