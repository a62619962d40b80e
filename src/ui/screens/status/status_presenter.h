#pragma once

#include "status_screen.h"
#include "ui/app/app_services.h"
#include "ui/app/screen_presenter.h"

#include <QPointer>

#include <optional>

namespace nv::ui {

// The status screen's logic: draws the session's state into the screen as it changes, and turns the
// operator's presses into the session's work.
class StatusPresenter final : public ScreenPresenter {
    Q_OBJECT
public:
    StatusPresenter(AppServices services, core::Session& session, QObject* parent = nullptr);

    QWidget* view() const override { return m_view; }
    // The note being typed goes back to the session with its text, for the next status screen.
    void leave() override;
    // Draws the session's state as it is now.
    void render();

private:
    StatusActions actions();

    AppServices m_services;
    core::Session& m_session;
    QPointer<StatusScreen> m_view;
};

} // namespace nv::ui
