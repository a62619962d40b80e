#include "pairing_presenter.h"

#include "async/clock.h"
#include "engine/bridge_client.h"
#include "engine/config_changes.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "log/categories.h"
#include "platform/desktop.h"

#include <QDateTime>
#include <QLineEdit>

namespace nv::ui {

PairingPresenter::PairingPresenter(AppServices services, core::Session& session, QObject* parent)
    : ScreenPresenter(QStringLiteral("PairingPresenter"), parent)
    , m_services(services)
    , m_session(session)
    , m_view(new PairStep([this](QString code) { tasks().start(pair(std::move(code))); })) {}

void PairingPresenter::shown() {
    m_view->codeField()->setFocus();
}

// An answer that comes after the step was left (the other press of a double click paired) ends with
// the step's work.
QCoro::Task<void> PairingPresenter::pair(QString code) {
    QString message;
    bool codeRefused = false;
    try {
        auto pairing = tasks().guard(m_services.bridge.pair(m_session.config(), code));
        const QString token = co_await std::move(pairing);
        const QString pairedAt =
            QDateTime::fromMSecsSinceEpoch(m_services.clock.now(), Qt::UTC).toString(Qt::ISODateWithMs);
        engine::ConfigUpdates changes = engine::pairingSaved(token, pairedAt);
        auto saving = tasks().guard(m_services.store.saveConfig(std::move(changes)));
        co_await std::move(saving);
        qCInfo(logging::lcUi) << "paired";
        if (m_services.desktop)
            m_services.desktop->setOpensAtLogIn(true);
        m_session.startRoute();
        co_return;
    } catch (const std::exception& e) {
        message = engine::errorText(e);
        // The service answers 400 to a code it does not accept.
        codeRefused = engine::httpStatus(std::current_exception()) == 400;
        qCWarning(logging::lcUi).noquote() << "pairing failed:" << message;
    }
    m_view->showError(codeRefused ? QStringLiteral("Code not valid — generate a fresh one and try again.")
                                  : QStringLiteral("Pairing failed — ") + message);
}

} // namespace nv::ui
