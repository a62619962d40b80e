#pragma once

#include "core/session.h"
#include "onboarding_steps.h"
#include "ui/app/screen_presenter.h"

#include <qcoro/qcorotask.h>
#include <QPointer>

namespace nv::ui {

// Step 1: pairs this computer with the workshop's account by the code the operator types.
class PairingPresenter final : public ScreenPresenter {
    Q_OBJECT
public:
    explicit PairingPresenter(core::Session& session, QObject* parent = nullptr);

    QWidget* view() const override { return m_view; }
    void shown() override;

private:
    [[nodiscard]] QCoro::Task<void> pair(QString code);

    core::Session& m_session;
    QPointer<PairStep> m_view;
};

} // namespace nv::ui
