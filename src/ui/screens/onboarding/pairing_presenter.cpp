#include "pairing_presenter.h"

#include "core/setup_texts.h"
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
    std::exception_ptr failure;
    try {
        auto pairing = tasks().guard(m_session.pair(std::move(code)));
        co_await std::move(pairing);
        m_session.startRoute();
        co_return;
    } catch (const std::exception& e) {
        failure = std::current_exception();
        qCWarning(logging::lcUi).noquote() << "pairing failed:" << engine::errorText(e);
    }
    m_view->showError(core::pairingFailureText(failure));
}

} // namespace nv::ui
