#pragma once

#include "async/clock.h"
#include "engine/machine_directory.h"
#include "engine/types.h"
#include "machine_step.h"
#include "ui/app/screen_presenter.h"

#include <qcoro/qcorotask.h>
#include <QPointer>

#include <functional>
#include <optional>

namespace nv::ui {

struct MachineStepContext {
    engine::ConfigPtr cfg;                        // the configuration the step was entered with
    std::function<bool()> isCurrent;              // true while that configuration is the loaded one
    engine::MachineDirectory* machines = nullptr; // outlives the step: lists the workshop's machines
    // Bind the chosen machine, or create one and bind it, and save the choice: work of an owner that
    // outlives the step, since a binding the cloud made is saved whether or not the step is still shown.
    std::function<QCoro::Task<void>(engine::Machine)> bind;
    std::function<QCoro::Task<void>(QString name, QString format)> create;
    std::function<void()> onBound;        // the machine is saved: on to the next step
    std::function<void()> onUnauthorized; // the cloud no longer knows this computer
};

// Step 2's logic: lists the workshop's machines (asked again while the cloud cannot be reached),
// binds the chosen one or creates a new one, and saves the choice.
class MachineStepPresenter final : public ScreenPresenter {
    Q_OBJECT
public:
    // As often as the list is asked again while the cloud cannot be reached.
    static constexpr qint64 kRetryMs = 5000;

    MachineStepPresenter(MachineStepContext context, async::Clock& clock, QObject* parent = nullptr);
    ~MachineStepPresenter() override;

    MachineStep* view() const override { return m_view; }
    void leave() override;

private:
    [[nodiscard]] QCoro::Task<void> load();
    [[nodiscard]] QCoro::Task<void> bindChosen(engine::Machine machine);
    [[nodiscard]] QCoro::Task<void> createAndBind();
    enum class Outcome { Bound, Unauthorized, Failed };
    // Empty when the configuration changed meanwhile.
    [[nodiscard]] QCoro::Task<std::optional<Outcome>> runBinding(QCoro::Task<void> binding, QString failure);

    MachineStepContext m_ctx;
    async::Clock& m_clock;
    async::TimerId m_retry = 0;
    bool m_busy = false; // a choice or a new machine is being bound
    QPointer<MachineStep> m_view;
};

} // namespace nv::ui
