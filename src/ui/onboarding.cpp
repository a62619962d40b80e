// The three onboarding steps of the app controller: pair, choose the machine, choose the folder.
#include "app_controller.h"

#include "folder_choice.h"

#include "async/clock.h"
#include "engine/bridge_client.h"
#include "engine/config_changes.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "engine/fallback.h"
#include "log/categories.h"
#include "machine_step.h"
#include "onboarding_steps.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "ui/widgets/markup.h"

#include <QDateTime>
#include <QLineEdit>

namespace nv::ui {

using engine::ConfigPtr;

namespace {

// As often as the sync loop tries again after a failure at its longest back-off.
constexpr qint64 kLoadRetryMs = 30000;

} // namespace

// When loading fails again, keeps the error screen already drawn and changes only its text. Each
// call also books another startRoute() after 30 seconds, besides the one the screen itself can
// trigger.
void AppController::showLoadError(const QString& error) {
    if (m_screen != Screen::Status)
        return;
    auto* screen = qobject_cast<LoadErrorScreen*>(m_content.data());
    if (!screen) {
        screen = new LoadErrorScreen([this] { startRoute(); });
        setContent(screen);
    }
    screen->showError(error);
    m_loadRetry = m_services.clock.after(kLoadRetryMs, [this] {
        m_loadRetry = 0;
        startRoute();
    });
}

// Reuses the pair step when it is the one on screen, so an error appears there and not on a fresh
// step; focus is set only when the step is new.
void AppController::showPairStep(const QString& error) {
    if (m_screen != Screen::Status)
        return;
    auto* step = qobject_cast<PairStep*>(m_content.data());
    if (!step) {
        step = new PairStep([this](QString code) { m_tasks.start(pair(std::move(code))); });
        setContent(step);
        step->codeField()->setFocus();
    }
    // An empty text leaves an earlier message standing.
    if (!error.isEmpty())
        step->showError(error);
}

QCoro::Task<void> AppController::pair(QString code) {
    // The step pressed: an answer that comes after it was left (the other press of a double click
    // paired) changes nothing.
    const QPointer<QWidget> pressedOn = m_content;
    QString message;
    bool codeRefused = false;
    try {
        auto pairing = m_tasks.guard(m_services.bridge.pair(config(), code));
        const QString token = co_await std::move(pairing);
        // Written in UTC with milliseconds: a clock at 0 gives 1970-01-01T00:00:00.000Z.
        const QString pairedAt =
            QDateTime::fromMSecsSinceEpoch(m_services.clock.now(), Qt::UTC).toString(Qt::ISODateWithMs);
        engine::ConfigUpdates changes = engine::pairingSaved(token, pairedAt);
        auto saving = m_tasks.guard(m_services.store.saveConfig(std::move(changes)));
        co_await std::move(saving);
        qCInfo(logging::lcUi) << "paired";
        // Reached only after the token is saved, so a refused code leaves the login setting alone.
        // The desktop may be null.
        if (m_services.desktop)
            m_services.desktop->setOpensAtLogIn(true);
        co_await route();
        co_return;
    } catch (const std::exception& e) {
        // The details are taken inside the handler, because std::current_exception() is empty once
        // it has ended; the step is redrawn afterwards.
        message = engine::errorText(e);
        // The service answers 400 to a code it does not accept.
        codeRefused = engine::httpStatus(std::current_exception()) == 400;
        qCWarning(logging::lcUi).noquote() << "pairing failed:" << message;
    }
    // A destroyed step leaves pressedOn null. It needs its own test, because with m_content null
    // as well the two would compare equal.
    if (!pressedOn || pressedOn != m_content)
        co_return;
    showPairStep(codeRefused ? QStringLiteral("Code not valid — generate a fresh one and try again.")
                             : QStringLiteral("Pairing failed — ") + message);
}

// Builds a new MachineStep at each call, unlike the pair and folder steps, so text typed into an
// older one is not carried over.
void AppController::showMachineStep() {
    if (m_screen != Screen::Status)
        return;
    MachineStepContext context;
    context.cfg = config();
    // drawnFor keeps the configuration the step was built with; once another one is in force or
    // another screen is shown, the step's late answers and retries are dropped.
    context.isCurrent = [this, drawnFor = config()] {
        return config() == drawnFor && m_screen == Screen::Status;
    };
    context.machines = &m_services.bridge;
    // Not guarded here: MachineStep wraps it in its own task scope, so the wait ends with the step
    // and not with the controller.
    context.saveConfig = [this](engine::ConfigUpdates changes) {
        return m_services.store.saveConfig(std::move(changes));
    };
    context.onBound = [this] { startRoute(); };
    context.onUnauthorized = [this] { m_tasks.start(clearPairingAndRoute()); };
    setContent(new MachineStep(std::move(context), m_services.clock));
}

void AppController::showFolderStep(const QString& error) {
    if (m_screen != Screen::Status)
        return;
    auto* step = qobject_cast<FolderStep*>(m_content.data());
    if (!step) {
        const QString machine = config() ? config()->machineName.value_or(QString()) : QString();
        step = new FolderStep(machine, [this] { m_tasks.start(pickFolder()); });
        setContent(step);
    }
    step->showError(error);
}

// Takes the folder through the dialog, the refusal rules and the reachability check before saving
// it. After each of these waits the configuration is compared with the one at the press, so a
// choice made for an older one is dropped unsaved.
QCoro::Task<void> AppController::pickFolder() {
    const ConfigPtr drawnFor = config();
    auto picking = m_tasks.guard(
        m_services.dialogs.pickFolder(QStringLiteral("Machine disk or flash drive"), std::nullopt));
    const auto chosen = co_await std::move(picking);
    if (!chosen || config() != drawnFor)
        co_return;
    auto refusing = m_tasks.guard(refusedFolderText(*chosen));
    const QString refused = co_await std::move(refusing);
    if (config() != drawnFor)
        co_return;
    // An empty text means the folder is accepted.
    if (!refused.isEmpty()) {
        showFolderStep(refused);
        co_return;
    }
    // A check that fails counts as false, so it ends in the same message as a folder that is not
    // there.
    auto checking = engine::orFallback(m_tasks.guard(m_services.bridge.dirExists(*chosen)), false,
                                       logging::lcFiles, QStringLiteral("folder check failed"));
    const bool reachable = co_await std::move(checking);
    if (config() != drawnFor)
        co_return;
    if (!reachable) {
        showFolderStep(QStringLiteral("That folder is not reachable."));
        co_return;
    }
    engine::ConfigUpdates changes = engine::folderChosen(*chosen);
    auto saving = m_tasks.guard(m_services.store.saveConfig(std::move(changes)));
    co_await std::move(saving);
    co_await route();
}

} // namespace nv::ui
