/*
 * Gathers what the settings page shows, draws it, and carries out the page's actions. Every
 * drawing goes through drawAnew, which ends the previous one; draw then waits for its answers,
 * gives up if its token has ended, and otherwise updates the screen or replaces it with one of
 * another shape. The actions lead back here: choices are saved, a new folder restarts the
 * session's route and draws again, and the machine picker and unpairing are passed on as signals.
 * There is no view until the first drawing completes, so code that can run earlier checks m_view.
 */
#include "settings_presenter.h"

#include "async/clock.h"
#include "core/folder_check.h"
#include "engine/bridge_client.h"
#include "engine/config_changes.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "engine/fallback.h"
#include "engine/label_deps.h"
#include "engine/native_commands.h"
#include "log/categories.h"
#include "log/log_session.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/system_info.h"
#include "settings_texts.h"
#include "ui/widgets/markup.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>

namespace nv::ui {

namespace {

constexpr int kDiagnosticsLogLines = 50;

} // namespace

SettingsPresenter::SettingsPresenter(AppServices services, core::Session& session, QObject* parent)
    : ScreenPresenter(QStringLiteral("SettingsPresenter"), parent)
    , m_services(services)
    , m_session(session) {
    // The session can signal before the first drawing has made a view, so all three handlers test
    // for one.
    connect(&session, &core::Session::labelModeChanged, this, &SettingsPresenter::applyLabelMode);
    connect(&session, &core::Session::machineChanged, this, &SettingsPresenter::applyMachine);
    connect(&session, &core::Session::updateStateChanged, this, [this](const updater::UpdateState& state) {
        if (m_view)
            m_view->applyUpdate(state);
    });
}

void SettingsPresenter::leave() {
    // Ends the drawing's token, so a drawing still waiting for an answer stops at its next check
    // and does not touch the view.
    m_drawing.reset();
    ScreenPresenter::leave();
}

void SettingsPresenter::render() {
    tasks().start(drawAnew());
}

QCoro::Task<void> SettingsPresenter::drawAnew() {
    // A newer drawing ends the one under way: its answers are older.
    m_drawing = std::make_unique<async::TaskScope>(QStringLiteral("SettingsPresenter drawing"));
    // This function is no coroutine: it hands on draw's own task, so awaiting it, as syncNow does,
    // waits for the whole drawing.
    return draw(m_drawing->token());
}

QCoro::Task<void> SettingsPresenter::draw(async::TaskScope::Token drawing) {
    engine::ConfigPtr cfg = config();
    if (!cfg) {
        // Opened before the first load has ended: drawn from a load of its own.
        auto loading = tasks().guard(m_services.store.loadConfig());
        // The result stays in this local, and config() may still be null further down, which is
        // why it is tested there before use.
        cfg = co_await std::move(loading);
        if (!drawing)
            co_return;
    }
    // Everything the drawing needs, asked for at once and gathered before anything is drawn.
    // Tasks run from their call on, so the three questions are under way together.
    std::optional<QCoro::Task<bool>> checking;
    // Without a folder nothing is asked, and reachable stays false.
    if (cfg->targetDir)
        checking.emplace(tasks().guard(m_services.native.dirExists(*cfg->targetDir)));
    auto counting = tasks().guard(m_services.store.manifestCount(cfg));
    auto listing = tasks().guard(m_services.native.listPrinters());
    bool reachable = false;
    // The answers are awaited one after another, but the questions are already running. A failed
    // one is logged and replaced by false, 0 or an empty printer list, so it does not keep the
    // page from being drawn.
    if (checking) {
        auto checked = engine::orFallback(std::move(*checking), false, logging::lcFiles,
                                          QStringLiteral("folder check failed"));
        reachable = co_await std::move(checked);
    }
    auto counted =
        engine::orFallback(std::move(counting), 0, logging::lcSync, QStringLiteral("manifest not read"));
    const int manifest = co_await std::move(counted);
    auto listed = engine::orFallback(std::move(listing), QList<engine::PrinterEntry>(), logging::lcPrint,
                                     QStringLiteral("printers not listed"));
    const QList<engine::PrinterEntry> printers = co_await std::move(listed);
    // One check is enough for the three waits, as nothing has been drawn or stored between them.
    if (!drawing)
        co_return;

    SettingsModel model;
    model.version = m_services.system.appVersion().value_or(QStringLiteral("unknown"));
    model.machineName = cfg->machineName;
    model.machineFormat = cfg->machineFormat;
    // A hoop chosen since the drawing began stands over the configuration it began with.
    model.hoop = config() ? config()->hoop : cfg->hoop;
    model.folder = cfg->targetDir;
    model.folderReachable = reachable;
    model.manifestCount = manifest;
    model.printers = printers;
    // The choice made since the drawing began stands over the configuration it began with.
    model.printerName = config() ? config()->printerName : cfg->printerName;
    model.lastSyncAt = m_session.lastSync().at;
    model.now = m_services.clock.now();
    if (m_session.lastSync().result && !m_session.lastSync().result->errors.isEmpty())
        model.lastError = m_session.lastSync().result->errors.first();
    model.opensAtLogIn = m_services.desktop && m_services.desktop->opensAtLogIn();
    // The last sync, its error and the log lines are filled in by copyDiagnostics at the click, so
    // the copied text has them as they are then and not as they were at the drawing.
    model.diagnostics = Diagnostics{model.version,
                                    m_services.system.platformName().value_or(QString()),
                                    m_services.system.systemVersion().value_or(QString()),
                                    cfg->machineName,
                                    cfg->machineFormat,
                                    cfg->targetDir,
                                    reachable,
                                    manifest,
                                    {},
                                    {},
                                    cfg->serverUrl,
                                    cfg->pairedAt};

    // Holds the facts that decide whether the screen can be kept. Choosing a first folder turns
    // the third value from false to true and brings a new screen; changing from one folder to
    // another leaves the shape equal, and the same screen gets the new model. Without a desktop
    // service the last value is false and the log folder is not asked for.
    const SettingsShape shape{cfg->deviceToken.has_value(), cfg->machineId.has_value(),
                              cfg->targetDir.has_value(), m_services.desktop != nullptr,
                              m_services.desktop && !logging::logFolder().isEmpty()};
    if (!m_view || m_view->shape() != shape) {
        m_view = new SettingsScreen(shape, actions(), m_services.clock);
        // Sent before the model is applied, so a receiver gets the new screen still unfilled.
        emit viewReplaced();
    }
    m_view->apply(model);
    // The model carries neither the update state nor the label mode, so a new screen would lack
    // both without these two calls.
    m_view->applyUpdate(m_services.updates.state());
    applyLabelMode();
}

SettingsActions SettingsPresenter::actions() {
    SettingsActions actions;
    actions.openMachinePicker = [this] { emit machinePickerWanted(); };
    actions.chooseHoop = [this](std::optional<engine::Hoop> hoop) {
        // The hoop is saved under a machine's id, so without a bound machine there is nothing to
        // save it for.
        if (!config() || !config()->machineId)
            return;
        // Changed in memory before the save is started, because a drawing under way reads the hoop
        // from here and the save is not waited for.
        config()->hoop = hoop;
        qCInfo(logging::lcUi).noquote() << "hoop of machine" << *config()->machineId << "now"
                                        << (hoop ? engine::hoopText(*hoop) : QStringLiteral("not set"));
        tasks().start(m_services.store.saveConfig(engine::hoopChosen(*config()->machineId, hoop)));
        m_session.logLargerThanHoop();
    };
    actions.pickFolder = [this](bool reachable) { tasks().start(pickNewFolder(reachable)); };
    // An empty id means no printer and is stored as an absent value, both in memory and in the
    // saved configuration. Unlike the hoop, the choice is saved even while no configuration is
    // loaded.
    actions.choosePrinter = [this](QString id) {
        if (config())
            config()->printerName = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        tasks().start(m_services.store.saveConfig(
            engine::printerChosen(id.isEmpty() ? std::nullopt : std::optional<QString>(id))));
    };
    actions.printTestLabel = [this] { return printTestLabel(); };
    actions.checkForUpdates = [this] { tasks().start(m_services.updates.checkForUpdates()); };
    actions.syncNow = [this] { return syncNow(); };
    actions.copyDiagnostics = [this](Diagnostics diag) {
        diag.lastSyncAt = m_session.lastSync().at;
        diag.lastError = m_session.lastSync().result && !m_session.lastSync().result->errors.isEmpty()
                             ? std::optional<QString>(m_session.lastSync().result->errors.first())
                             : std::nullopt;
        diag.logLines = logging::recentLines(kDiagnosticsLogLines);
        return copyText(diagnosticsText(diag));
    };
    // This action and the next need a desktop service; the shape given to the screen says whether
    // there is one.
    actions.setOpensAtLogIn = [this](bool on) { return m_services.desktop->setOpensAtLogIn(on); };
    actions.openLogFolder = [this] { m_services.desktop->openFolder(logging::logFolder()); };
    actions.unpair = [this] { tasks().start(confirmUnpair()); };
    return actions;
}

void SettingsPresenter::applyLabelMode() {
    if (m_view)
        m_view->applyLabelMode(m_session.labelMode());
}

void SettingsPresenter::applyMachine() {
    if (m_view && config())
        m_view->applyMachine(config()->machineName, config()->machineFormat);
}

// The task goes back to the screen's action, so a failure reaches whoever awaits it there.
QCoro::Task<void> SettingsPresenter::printTestLabel() {
    auto printing = tasks().guard(engine::printTestLabel(m_services.bridge, m_services.commands, config()));
    co_await std::move(printing);
}

QCoro::Task<void> SettingsPresenter::syncNow() {
    auto syncing = tasks().guard(m_session.manualSync());
    // If the sync throws, the page is not drawn again and the failure passes to the caller.
    co_await std::move(syncing);
    auto drawing = drawAnew();
    co_await std::move(drawing);
}

QCoro::Task<void> SettingsPresenter::confirmUnpair() {
    auto asking = tasks().guard(
        m_services.dialogs.confirm(QStringLiteral("Nordvane Link"), QStringLiteral("Unpair this computer?"),
                                   QStringLiteral("Unpair"), QStringLiteral("Cancel")));
    const bool confirmed = co_await std::move(asking);
    // Only the wish is signalled here; a cancelled dialog has no effect.
    if (confirmed)
        emit unpairWanted();
}

bool SettingsPresenter::copyText(const QString& text) {
    if (m_services.clipboard.writeText(text))
        return true;
    // Where the clipboard service refuses, a selected read-only text area off screen is copied the way
    // a user would; it goes again whatever happened.
    QPlainTextEdit area(m_view);
    setClasses(&area, QStringLiteral("offscreen"));
    area.setReadOnly(true);
    area.setGeometry(-10000, -10000, 1, 1);
    area.setPlainText(text);
    // copy() takes the selection only, so the whole text has to be selected first.
    area.selectAll();
    area.copy();
    // copy() reports no result, so success is judged by reading the clipboard back.
    return QApplication::clipboard()->text() == text;
}

// The argument is what the page showed when it was drawn, which may no longer hold. It sets where
// the dialog opens and whether choosing the same folder again calls for a new drawing.
QCoro::Task<void> SettingsPresenter::pickNewFolder(bool reachableAtDrawing) {
    if (m_view)
        m_view->showFolderError({});
    // Read before the dialog opens, so the choice is compared with the folder that was configured
    // at the click.
    const std::optional<QString> configured = config() ? config()->targetDir : std::nullopt;
    // Arguments and awaited results are named locals (GCC 12: docs/coroutines.md, 1 and 2).
    const std::optional<QString> startFolder = reachableAtDrawing ? configured : std::nullopt;
    const QString title = QStringLiteral("Machine disk or flash drive");
    auto picking = tasks().guard(m_services.dialogs.pickFolder(title, startFolder));
    const std::optional<QString> chosen = co_await std::move(picking);
    if (!chosen)
        co_return;
    auto checking = tasks().guard(core::refusedFolderText(*chosen));
    const QString refused = co_await std::move(checking);
    if (!refused.isEmpty()) {
        if (m_view)
            m_view->showFolderError(refused);
        co_return;
    }
    auto checkingNow = engine::orFallback(tasks().guard(m_services.native.dirExists(*chosen)), false,
                                          logging::lcFiles, QStringLiteral("folder check failed"));
    const bool reachableNow = co_await std::move(checkingNow);
    // Choosing the configured folder saves nothing. The page is drawn again only if it showed the
    // folder as unreachable and it can now be reached, as when a flash drive is plugged back in.
    // This comes before the error below, so choosing the configured folder while it is away shows
    // no message.
    if (chosen == configured) {
        if (!reachableAtDrawing && reachableNow)
            render();
        co_return;
    }
    if (!reachableNow) {
        if (m_view)
            m_view->showFolderError(core::kFolderNotReachableText);
        co_return;
    }
    co_await changeFolder(*chosen);
}

QCoro::Task<void> SettingsPresenter::changeFolder(QString path) {
    engine::ConfigUpdates changes = engine::folderChosen(path);
    auto saving = tasks().guard(m_services.store.saveConfig(std::move(changes)));
    // The save has to end before the route starts, since the route loads the configuration again
    // and would otherwise read the old folder.
    co_await std::move(saving);
    // The configuration is loaded again and the work restarted for the new folder; the settings stay.
    auto routing = tasks().guard(m_session.route());
    co_await std::move(routing);
    // Drawn last, when the route has ended, so that the page shows the new folder.
    render();
}

} // namespace nv::ui
