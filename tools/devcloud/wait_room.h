#pragma once

#include "cloud_state.h"
#include "http_server.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

namespace nv::devcloud {

// Long polls held open until their device's version moves away from the one they know, or until the
// hold time ends. Any number of them may wait at once.
class WaitRoom final : public QObject {
    Q_OBJECT

public:
    explicit WaitRoom(CloudState& state, QObject* parent = nullptr);

    void hold(const QString& token, const QString& since, int holdMs, Reply&& reply);

private:
    // A wait may end inside its own timer's signal, so the timer goes later.
    struct DeleteLater {
        void operator()(QObject* object) const { object->deleteLater(); }
    };
    struct Wait {
        QString token;
        QString since;
        Reply reply;
        std::unique_ptr<QTimer, DeleteLater> timer;
    };
    // Answers the wait when its version moved, its device is gone, or `final`; says whether it ended.
    bool settle(Wait& wait, bool final);
    void wake();
    void expire(quint64 id);

    CloudState& m_state;
    quint64 m_nextId = 1;
    std::map<quint64, Wait> m_waits;
};

} // namespace nv::devcloud
