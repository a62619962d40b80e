/*
 * Turns reachability reports into calls of the registered callbacks, but only on a step from not
 * online to online. The constructor seeds the last known state and subscribes to the system's
 * reports, which all end in one handler. Callbacks sit in a map under increasing ids, and the
 * removers given out refer to them by id.
 */
#include "network_watcher.h"

#include <QNetworkInformation>
#include <QPointer>
#include <vector>

namespace nv::net {

QtNetworkWatcher::QtNetworkWatcher(QObject* parent)
    : QObject(parent) {
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadDefaultBackend();
    if (auto* info = QNetworkInformation::instance()) {
        // Any state but Online, Unknown included, starts as offline, so a first later report of
        // Online runs the callbacks.
        m_online = info->reachability() == QNetworkInformation::Reachability::Online;
        connect(info, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability r) {
                    reachabilityChanged(r == QNetworkInformation::Reachability::Online);
                });
    }
}

std::function<void()> QtNetworkWatcher::onOnline(std::function<void()> callback) {
    const quint64 id = m_nextId++;
    m_callbacks.emplace(id, std::move(callback));
    // The guarded pointer lets a remover outlive the watcher: it then does nothing.
    return [self = QPointer<QtNetworkWatcher>(this), id] {
        if (self)
            self->m_callbacks.erase(id);
    };
}

void QtNetworkWatcher::reachabilityChanged(bool online) {
    const bool cameBack = online && !m_online;
    m_online = online;
    if (!cameBack)
        return;
    // A callback may remove itself or others; call those registered when the change came.
    std::vector<quint64> ids;
    for (const auto& [id, cb] : m_callbacks)
        ids.push_back(id);
    for (quint64 id : ids)
        if (auto it = m_callbacks.find(id); it != m_callbacks.end()) {
            auto callback = it->second; // may erase itself while running
            callback();
        }
}

} // namespace nv::net
