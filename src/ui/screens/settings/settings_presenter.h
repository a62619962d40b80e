#pragma once

#include "settings_screen.h"
#include "ui/app/app_services.h"
#include "ui/app/screen_presenter.h"

#include <qcoro/qcorotask.h>
#include <QPointer>

#include <memory>

namespace nv::ui {

// The settings screen's logic: gathers what the cells show and draws it, and carries out the choices
// made there (folder, printer, machine, unpairing).
class SettingsPresenter final : public ScreenPresenter {
    Q_OBJECT
public:
    SettingsPresenter(AppServices services, core::Session& session, QObject* parent = nullptr);

    QWidget* view() const override { return m_view; }
    void leave() override;
    // Gathers the cells' contents anew and draws them; only the latest drawing is applied.
    void render();

signals:
    // The user asked for the machine picker.
    void machinePickerWanted();
    // The user confirmed unpairing this computer.
    void unpairWanted();

private:
    [[nodiscard]] QCoro::Task<void> drawAnew();
    [[nodiscard]] QCoro::Task<void> draw(async::TaskScope::Token drawing);
    SettingsActions actions();
    void applyLabelMode();
    void applyMachine();
    [[nodiscard]] QCoro::Task<void> printTestLabel();
    [[nodiscard]] QCoro::Task<void> syncNow();
    [[nodiscard]] QCoro::Task<void> confirmUnpair();
    [[nodiscard]] QCoro::Task<void> pickNewFolder(bool reachableAtDrawing);
    [[nodiscard]] QCoro::Task<void> changeFolder(QString path);
    bool copyText(const QString& text);
    const engine::ConfigPtr& config() const { return m_session.config(); }

    AppServices m_services;
    core::Session& m_session;
    QPointer<SettingsScreen> m_view; // none until the first drawing has gathered its cells
    // The drawing under way: a newer one ends it, so an earlier drawing that ends later draws nothing.
    std::unique_ptr<async::TaskScope> m_drawing;
};

} // namespace nv::ui
