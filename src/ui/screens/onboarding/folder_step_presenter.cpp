/*
 * Takes the operator from the folder dialog to a saved folder, then has the session route again.
 * The checks run in order: refused folders first, then whether the folder can be reached, and only
 * then the save. The configuration seen at the start is compared again after each of these waits,
 * since a reload may happen during any of them.
 */
#include "folder_step_presenter.h"

#include "core/folder_check.h"
#include "engine/bridge_client.h"
#include "engine/config_changes.h"
#include "engine/config_store.h"
#include "engine/fallback.h"
#include "engine/native_commands.h"
#include "log/categories.h"
#include "platform/dialogs.h"

namespace nv::ui {

namespace {

// No configuration and a configuration without a machine name both give an empty string.
QString machineNameOf(const engine::ConfigPtr& cfg) {
    return cfg ? cfg->machineName.value_or(QString()) : QString();
}

} // namespace

FolderStepPresenter::FolderStepPresenter(AppServices services, core::Session& session, QObject* parent)
    : ScreenPresenter(QStringLiteral("FolderStepPresenter"), parent)
    , m_services(services)
    , m_session(session)
    , m_view(new FolderStep(machineNameOf(session.config()), [this] { tasks().start(pickFolder()); })) {}

void FolderStepPresenter::showError(const QString& text) {
    m_view->showError(text);
}

QCoro::Task<void> FolderStepPresenter::pickFolder() {
    // A choice made for a configuration that has since been loaded anew is dropped.
    const engine::ConfigPtr drawnFor = m_session.config();
    auto picking = tasks().guard(
        m_services.dialogs.pickFolder(QStringLiteral("Machine disk or flash drive"), std::nullopt));
    const auto chosen = co_await std::move(picking);
    // A cancelled dialog leaves the step as it was, including an error already shown.
    if (!chosen || m_session.config() != drawnFor)
        co_return;
    auto refusing = tasks().guard(core::refusedFolderText(*chosen));
    const QString refused = co_await std::move(refusing);
    if (m_session.config() != drawnFor)
        co_return;
    if (!refused.isEmpty()) {
        showError(refused);
        co_return;
    }
    // A check that itself fails is logged and counts as a folder that cannot be reached.
    auto checking = engine::orFallback(tasks().guard(m_services.native.dirExists(*chosen)), false,
                                       logging::lcFiles, QStringLiteral("folder check failed"));
    const bool reachable = co_await std::move(checking);
    if (m_session.config() != drawnFor)
        co_return;
    if (!reachable) {
        showError(core::kFolderNotReachableText);
        co_return;
    }
    engine::ConfigUpdates changes = engine::folderChosen(*chosen);
    auto saving = tasks().guard(m_services.store.saveConfig(std::move(changes)));
    // Routing starts only after the save has ended; if saving throws, startRoute is not reached.
    co_await std::move(saving);
    m_session.startRoute();
}

} // namespace nv::ui
