/*
 * Loads the machine list for the step and binds the machine that the operator chooses or creates.
 * Construction starts the first load; an unreachable cloud arms one timer, whose callback starts
 * the same load again. Both buttons go through runBinding, which holds the busy flag and reduces
 * the result to an outcome that each caller turns into a message or a callback. After each wait
 * isCurrent is asked, so an answer for a replaced configuration changes nothing on screen.
 */
#include "machine_step_presenter.h"

#include "async/attempt.h"
#include "engine/errors.h"
#include "log/categories.h"
#include "machines.h"

namespace nv::ui {

MachineStepPresenter::MachineStepPresenter(MachineStepContext context, async::Clock& clock, QObject* parent)
    : ScreenPresenter(QStringLiteral("MachineStepPresenter"), parent)
    , m_ctx(std::move(context))
    , m_clock(clock)
    , m_view(
          new MachineStep([this](engine::Machine machine) { tasks().start(bindChosen(std::move(machine))); },
                          [this] { tasks().start(createAndBind()); })) {
    tasks().start(load());
}

void MachineStepPresenter::leave() {
    m_clock.cancel(m_retry);
    m_retry = 0;
    ScreenPresenter::leave();
}

// The timer's callback captures this presenter, so it must not outlive it, even when leave was not
// called.
MachineStepPresenter::~MachineStepPresenter() {
    m_clock.cancel(m_retry);
}

QCoro::Task<void> MachineStepPresenter::load() {
    auto listing = machineListing(tasks().guard(m_ctx.machines->listMachines(m_ctx.cfg)));
    MachineListing listed = co_await std::move(listing);
    const bool unauthorized = listed.unauthorized;
    const bool failed = listed.failed;
    // A stale answer ends here without arming another try.
    if (!m_ctx.isCurrent())
        co_return;
    if (unauthorized) {
        m_ctx.onUnauthorized();
        co_return;
    }
    if (failed) {
        m_view->showUnreachable(true);
        // Tried again only while the step is shown for the same configuration (leaving the step ends
        // the timer); the step loads again as when it was entered.
        m_retry = m_clock.after(kRetryMs, [this] {
            // The timer has fired, so its id is forgotten before a new load can arm the next one.
            m_retry = 0;
            if (!m_ctx.isCurrent())
                return;
            m_view->showUnreachable(false);
            tasks().start(load());
        });
        co_return;
    }
    m_view->showMachines(std::move(listed.machines));
}

// Runs a binding of the step, one at a time; its outcome counts only while the step is shown for the
// configuration it was entered with.
QCoro::Task<std::optional<MachineStepPresenter::Outcome>>
MachineStepPresenter::runBinding(QCoro::Task<void> binding, QString failure) {
    // Set before the first wait, so a second click on either button finds it and returns.
    m_busy = true;
    m_view->hideError();
    auto attempting = async::attempt(tasks().guard(std::move(binding)));
    const async::Attempt<void> bound = co_await std::move(attempting);
    Outcome outcome = Outcome::Bound;
    // Tested first, because a refused computer is a failure too and would otherwise end as Failed.
    if (engine::isUnauthorized(bound.failure)) {
        outcome = Outcome::Unauthorized;
    } else if (bound.failure) {
        qCWarning(logging::lcUi).noquote() << failure << engine::errorText(bound.failure);
        outcome = Outcome::Failed;
    }
    // Cleared before the check below, so that the buttons work again even when the outcome is
    // dropped.
    m_busy = false;
    if (!m_ctx.isCurrent())
        co_return std::nullopt;
    co_return outcome;
}

QCoro::Task<void> MachineStepPresenter::bindChosen(engine::Machine machine) {
    if (m_busy)
        co_return;
    auto running = runBinding(m_ctx.bind(std::move(machine)), QStringLiteral("machine choice not saved:"));
    // An empty outcome equals none of the three values, so a dropped binding falls through all the
    // branches.
    const std::optional<Outcome> outcome = co_await std::move(running);
    if (outcome == Outcome::Unauthorized) {
        m_view->showError(core::kDeviceUnpairedText);
        m_ctx.onUnauthorized();
    } else if (outcome == Outcome::Failed) {
        m_view->showError(core::kMachineNotSavedText);
    } else if (outcome == Outcome::Bound) {
        m_ctx.onBound();
    }
}

QCoro::Task<void> MachineStepPresenter::createAndBind() {
    if (m_busy)
        co_return;
    const QString name = m_view->newName();
    // The name comes trimmed, so one of three spaces counts as missing and no request is made.
    if (name.isEmpty()) {
        m_view->showError(core::kMachineNameMissingText);
        m_view->focusName();
        co_return;
    }
    auto running =
        runBinding(m_ctx.create(name, m_view->newFormat()), QStringLiteral("machine not created:"));
    const std::optional<Outcome> outcome = co_await std::move(running);
    if (outcome == Outcome::Unauthorized)
        m_ctx.onUnauthorized();
    else if (outcome == Outcome::Failed)
        m_view->showError(core::kMachineNotCreatedText);
    else if (outcome == Outcome::Bound)
        m_ctx.onBound();
}

} // namespace nv::ui
