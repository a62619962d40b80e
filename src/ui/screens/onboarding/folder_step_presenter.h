#pragma once

#include "onboarding_steps.h"
#include "ui/app/app_services.h"
#include "ui/app/screen_presenter.h"

#include <qcoro/qcorotask.h>
#include <QPointer>

namespace nv::ui {

// Step 3: the folder the machine reads, chosen in the system's folder dialog and checked before it is
// saved.
class FolderStepPresenter final : public ScreenPresenter {
    Q_OBJECT
public:
    FolderStepPresenter(AppServices services, core::Session& session, QObject* parent = nullptr);

    QWidget* view() const override { return m_view; }
    void showError(const QString& text); // empty hides it

private:
    [[nodiscard]] QCoro::Task<void> pickFolder();

    AppServices m_services;
    core::Session& m_session;
    QPointer<FolderStep> m_view;
};

} // namespace nv::ui
