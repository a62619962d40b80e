/*
 * Starts the session's route again while a failed load is on show, by button or by timer. At most
 * one timer is armed: a new error replaces it, and leaving or destruction cancels it, as its
 * callback captures the presenter.
 */
#include "load_error_presenter.h"

#include "async/clock.h"

namespace nv::ui {

LoadErrorPresenter::LoadErrorPresenter(AppServices services, core::Session& session, QObject* parent)
    : ScreenPresenter(QStringLiteral("LoadErrorPresenter"), parent)
    , m_services(services)
    , m_session(session)
    , m_view(new LoadErrorScreen([this] { m_session.startRoute(); })) {}

LoadErrorPresenter::~LoadErrorPresenter() {
    cancelRetry();
}

void LoadErrorPresenter::leave() {
    cancelRetry();
    ScreenPresenter::leave();
}

void LoadErrorPresenter::showError(const QString& error) {
    m_view->showError(error);
    cancelRetry();
    m_retry = m_services.clock.after(kLoadRetryMs, [this] {
        m_retry = 0;
        m_session.startRoute();
    });
}

void LoadErrorPresenter::cancelRetry() {
    m_services.clock.cancel(m_retry);
    m_retry = 0;
}

} // namespace nv::ui
