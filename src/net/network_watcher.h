#pragma once

#include <functional>
#include <map>
#include <QObject>

namespace nv::net {

// Tells listeners when the network is available again.
class NetworkWatcher {
public:
    virtual ~NetworkWatcher() = default;

    // Registers `callback`; the returned function removes it again (calling it twice is harmless).
    virtual std::function<void()> onOnline(std::function<void()> callback) = 0;
};

// NetworkWatcher over QNetworkInformation: a change of reachability to "online" from any other
// state. Without a backend on this system it simply never calls.
class QtNetworkWatcher final : public QObject, public NetworkWatcher {
    Q_OBJECT
public:
    explicit QtNetworkWatcher(QObject* parent = nullptr);

    std::function<void()> onOnline(std::function<void()> callback) override;

    // A reachability report, as the backend gives it; true when it means "online".
    void reachabilityChanged(bool online);

private:
    bool m_online = true;
    quint64 m_nextId = 1;
    std::map<quint64, std::function<void()>> m_callbacks;
};

} // namespace nv::net
