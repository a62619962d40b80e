/*
 * Runs the machine picker: lists the workshop's machines, switches this computer to a chosen one,
 * or creates one and switches to it. m_phase admits one switch or creation at a time and m_origin
 * remembers which part of the screen began it; refresh() derives the state of the controls from
 * both. The coroutines run in the presenter's scope, so they end with the screen.
 */
#include "machine_picker_presenter.h"

#include "async/attempt.h"
#include "engine/errors.h"
#include "log/categories.h"
#include "machine_list.h"
#include "machines.h"

namespace nv::ui {

MachinePickerPresenter::MachinePickerPresenter(PickerContext context, QObject* parent)
    : ScreenPresenter(QStringLiteral("MachinePickerPresenter"), parent)
    , m_ctx(std::move(context))
    , m_view(new MachinePicker(actions(), m_ctx.cfg->machineId)) {
    // The screen's calls end with the screen: a switch still under way when it closes ends there.
    m_ctx.onUse = tasks().guard(std::move(m_ctx.onUse));
    tasks().start(load(std::nullopt));
}

// The callbacks read m_view and m_ctx when they run, not when they are made, so the constructor
// can call this before m_view is set.
PickerActions MachinePickerPresenter::actions() {
    PickerActions actions;
    actions.cancel = [this] { m_ctx.onCancel(); };
    actions.use = [this] { useSelected(); };
    actions.create = [this] { tasks().start(create()); };
    actions.chosenByUser = [this] {
        m_view->hideErrors();
        refresh();
    };
    actions.retry = [this] { tasks().start(load(m_select)); };
    return actions;
}

void MachinePickerPresenter::refresh() {
    const bool idle = m_phase == Phase::Idle;
    const auto chosen = m_view->list()->chosen();
    PickerProgress progress;
    progress.idle = idle;
    progress.switching = m_phase == Phase::Switching;
    // With A bound, choosing A gives false and choosing B gives true, but only while idle.
    progress.canUse = idle && chosen && chosen->id != m_ctx.cfg->machineId.value_or(QString());
    progress.useBusy = !idle && m_origin == Origin::List;
    progress.createBusy = !idle && m_origin == Origin::Create;
    m_view->showProgress(progress);
}

QCoro::Task<void> MachinePickerPresenter::load(std::optional<QString> select) {
    // Kept for "Try again": a retry after a failed load still selects the machine this load was
    // meant to select.
    m_select = select;
    m_view->showLoading();
    auto listing = machineListing(tasks().guard(m_ctx.machines->listMachines(m_ctx.cfg)));
    MachineListing listed = co_await std::move(listing);
    if (listed.unauthorized) {
        m_ctx.onUnauthorized();
        co_return;
    }
    if (listed.failed) {
        m_view->showRetry();
        m_view->showListError(QStringLiteral("Could not load machines."));
        refresh();
        co_return;
    }
    // The requested machine is chosen first, else the bound one; with neither, the id is empty.
    m_view->showMachines(std::move(listed.machines),
                         select.value_or(m_ctx.cfg->machineId.value_or(QString())));
    refresh();
}

void MachinePickerPresenter::useSelected() {
    const auto chosen = m_view->list()->chosen();
    // The phase is checked here too, so a second call during a switch or creation starts nothing.
    if (!chosen || chosen->id == m_ctx.cfg->machineId.value_or(QString()) || m_phase != Phase::Idle)
        return;
    m_view->hideErrors();
    m_origin = Origin::List;
    tasks().start(switchTo(*chosen));
}

QCoro::Task<void> MachinePickerPresenter::switchTo(engine::Machine machine) {
    m_phase = Phase::Switching;
    refresh();
    // A switch that succeeds leaves the picker: nothing follows it here.
    auto switching = async::attempt(m_ctx.onUse(machine));
    const async::Attempt<void> used = co_await std::move(switching);
    // The phase stays Switching, so the controls do not become usable again before the picker
    // closes.
    if (!used.failure)
        co_return;
    const bool unauthorized = engine::isUnauthorized(used.failure);
    if (!unauthorized)
        qCWarning(logging::lcUi).noquote() << "machine switch failed:" << engine::errorText(used.failure);
    m_phase = Phase::Idle;
    if (unauthorized) {
        m_ctx.onUnauthorized();
        co_return;
    }
    m_view->showListError(core::kMachineNotSwitchedText);
    // The new machine exists although the switch to it failed. Clearing the name keeps another
    // press from creating it twice, and the reload lists it already chosen.
    if (m_origin == Origin::Create) {
        m_view->clearNewName();
        tasks().start(load(machine.id));
    }
    refresh();
}

QCoro::Task<void> MachinePickerPresenter::create() {
    if (m_phase != Phase::Idle)
        co_return;
    m_view->hideErrors();
    const QString name = m_view->newName();
    // The view trims the name, so one of spaces alone counts as missing.
    if (name.isEmpty()) {
        m_view->showCreateError(core::kMachineNameMissingText);
        m_view->focusNewName();
        co_return;
    }
    m_phase = Phase::Creating;
    m_origin = Origin::Create;
    refresh();
    auto creating =
        async::attempt(tasks().guard(m_ctx.machines->createMachine(m_ctx.cfg, name, m_view->newFormat())));
    const async::Attempt<engine::Machine> created = co_await std::move(creating);
    const bool unauthorized = engine::isUnauthorized(created.failure);
    if (created.failure && !unauthorized)
        qCWarning(logging::lcUi).noquote() << "machine not created:" << engine::errorText(created.failure);
    m_phase = Phase::Idle;
    if (unauthorized) {
        m_ctx.onUnauthorized();
        co_return;
    }
    if (!created.value) {
        m_view->showCreateError(core::kMachineNotCreatedText);
        refresh();
        co_return;
    }
    // m_origin is still Create, so during this switch createBusy stays true and useBusy false: the
    // progress remains on the create cell.
    tasks().start(switchTo(*created.value));
}

} // namespace nv::ui
