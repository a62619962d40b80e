#pragma once

#include "onboarding_steps.h"
#include "ui/app/app_services.h"
#include "ui/app/screen_presenter.h"

#include <QPointer>

namespace nv::ui {

// The configuration could not be read: says what failed and tries the load again, on "Sync now" and
// every kLoadRetryMs.
class LoadErrorPresenter final : public ScreenPresenter {
    Q_OBJECT
public:
    // As often as the sync loop tries again after a failure at its longest back-off.
    static constexpr qint64 kLoadRetryMs = 30000;

    LoadErrorPresenter(AppServices services, core::Session& session, QObject* parent = nullptr);
    ~LoadErrorPresenter() override;

    QWidget* view() const override { return m_view; }
    void leave() override;
    // Shows `error` and arms the next try.
    void showError(const QString& error);
    // A load is under way: the armed try is not needed.
    void cancelRetry();

private:
    AppServices m_services;
    core::Session& m_session;
    async::TimerId m_retry = 0;
    QPointer<LoadErrorScreen> m_view;
};

} // namespace nv::ui
