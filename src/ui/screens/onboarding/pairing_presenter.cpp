#include "pairing_presenter.h"

#include "engine/errors.h"
#include "log/categories.h"

#include <QLineEdit>

namespace nv::ui {

PairingPresenter::PairingPresenter(core::Session& session, QObject* parent)
    : ScreenPresenter(QStringLiteral("PairingPresenter"), parent)
    , m_session(session)
    , m_view(new PairStep([this](QString code) { tasks().start(pair(std::move(code))); })) {}

void PairingPresenter::shown() {
    m_view->codeField()->setFocus();
}

// The pairing itself is the session's and is saved whatever is shown when the cloud answers; what the
// step does with the answer ends with the step (the other press of a double click paired, or the
// operator went to the settings, whose leaving routes).
QCoro::Task<void> PairingPresenter::pair(QString code) {
    QString message;
    bool codeRefused = false;
    try {
        auto pairing = tasks().guard(m_session.pair(std::move(code)));
        co_await std::move(pairing);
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
