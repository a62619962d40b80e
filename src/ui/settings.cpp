// The settings screen of the app controller.
#include "app_controller.h"

#include "folder_choice.h"

#include "async/clock.h"
#include "engine/bridge_client.h"
#include "engine/config_changes.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "engine/fallback.h"
#include "log/categories.h"
#include "log/log_session.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/system_info.h"
#include "settings_texts.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/grouped_list.h"
#include "ui/widgets/markup.h"
#include "ui/widgets/progress_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace nv::ui {

namespace {

// Draws the settings screen and carries out what the user does on it. A drawing first gathers the
// configuration and the answers about folder, manifest and printers, then fills a model and
// applies it to the standing screen or to a newly built one. The screen calls back through a set
// of actions, and those that change what it shows lead to another drawing or update part of it in
// place. Since the user can leave during an await, the code checks the current screen again before
// it touches the display.
constexpr int kDiagnosticsLogLines = 50;

} // namespace

// Returns before the drawing has ended, so a caller must not expect the screen to show new values
// yet.
void AppController::renderSettings() {
    m_tasks.start(drawSettings());
}

QCoro::Task<void> AppController::drawSettings() {
    if (m_screen != Screen::Settings)
        co_return;
    // Only the latest drawing is applied: an earlier one that ends after it holds older answers.
    const quint64 drawing = ++m_settingsDrawing;
    // Held in a local across the awaits, so folder, machine and server in one drawing come from
    // the configuration it started with.
    engine::ConfigPtr cfg = config();
    if (!cfg) {
        // Opened before the first load has ended: drawn from a load of its own.
        auto loading = m_tasks.guard(m_services.store.loadConfig());
        cfg = co_await std::move(loading);
        if (m_screen != Screen::Settings || drawing != m_settingsDrawing)
            co_return;
    }
    // Everything the drawing needs, asked for at once and gathered before anything is drawn.
    // Tasks run from their call on, so the three questions are under way together.
    std::optional<QCoro::Task<bool>> checking;
    // With no folder configured nothing is asked and the folder counts as not reachable.
    if (cfg->targetDir)
        checking.emplace(m_tasks.guard(m_services.bridge.dirExists(*cfg->targetDir)));
    auto counting = m_tasks.guard(m_services.store.manifestCount(cfg));
    auto listing = m_tasks.guard(m_services.bridge.listPrinters());
    bool reachable = false;
    if (checking) {
        // Each of the three questions has a fallback, so one failed answer gives false, 0 or an
        // empty list and the rest of the screen is still drawn.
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
    // One check after all three awaits is enough, as nothing before it touches the display. If
    // drawing 5 starts while drawing 4 is waiting, the counter stands at 5 and drawing 4 ends
    // here.
    if (m_screen != Screen::Settings || drawing != m_settingsDrawing)
        co_return;

    SettingsModel model;
    model.version = m_services.system.appVersion().value_or(QStringLiteral("unknown"));
    model.machineName = cfg->machineName;
    model.machineFormat = cfg->machineFormat;
    model.folder = cfg->targetDir;
    model.folderReachable = reachable;
    model.manifestCount = manifest;
    model.printers = printers;
    // The choice made since the drawing began stands over the configuration it began with.
    model.printerName = config() ? config()->printerName : cfg->printerName;
    // Read after the awaits, so a sync that ended while the answers were coming in is already
    // counted.
    model.lastSyncAt = m_session->lastSync().at;
    model.now = m_services.clock.now();
    if (m_session->lastSync().result && !m_session->lastSync().result->errors.isEmpty())
        model.lastError = m_session->lastSync().result->errors.first();
    model.opensAtLogIn = m_services.desktop && m_services.desktop->opensAtLogIn();
    // The values are given by position and must follow the order of the fields in Diagnostics. The
    // last sync, last error and log lines are set when the user copies the text, so they date from
    // that moment and not from the drawing.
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

    // These five facts decide whether the standing screen can be kept. Moving from one folder to
    // another leaves the shape equal and updates in place; choosing the first folder turns the
    // third value from false to true and builds a new screen.
    const SettingsShape shape{cfg->deviceToken.has_value(), cfg->machineId.has_value(),
                              cfg->targetDir.has_value(), m_services.desktop != nullptr,
                              m_services.desktop && !logging::logFolder().isEmpty()};
    if (!m_settingsScreen || m_settingsScreen->shape() != shape) {
        auto* screen = new SettingsScreen(shape, settingsActions(), m_services.clock);
        setContent(screen);
        m_settingsScreen = screen;
    }
    m_settingsScreen->apply(model);
    // Update state and label mode are not part of the model, so a newly built screen needs them
    // applied here instead of waiting for their next change.
    m_settingsScreen->applyUpdate(m_services.updates.state());
    applyLabelMode();
}

// The actions capture this controller, so they must not be called after it is gone. Printing a
// test label and syncing hand their task back to the screen, which can wait for the end; the other
// tasks are started here and run on their own.
SettingsActions AppController::settingsActions() {
    SettingsActions actions;
    actions.openMachinePicker = [this] { openMachinePicker(); };
    actions.pickFolder = [this](bool reachable) { m_tasks.start(pickNewFolder(reachable)); };
    actions.choosePrinter = [this](QString id) {
        // Set in memory before the save starts, so a drawing already under way shows the new
        // choice. An empty id means no printer.
        if (config())
            config()->printerName = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        m_tasks.start(m_services.store.saveConfig(
            engine::printerChosen(id.isEmpty() ? std::nullopt : std::optional<QString>(id))));
    };
    actions.printTestLabel = [this] { return printTestLabel(); };
    actions.checkForUpdates = [this] { m_tasks.start(m_services.updates.checkForUpdates()); };
    actions.syncNow = [this] { return syncFromSettings(); };
    actions.copyDiagnostics = [this](Diagnostics diag) {
        diag.lastSyncAt = m_session->lastSync().at;
        diag.lastError = m_session->lastSync().result && !m_session->lastSync().result->errors.isEmpty()
                             ? std::optional<QString>(m_session->lastSync().result->errors.first())
                             : std::nullopt;
        diag.logLines = logging::recentLines(kDiagnosticsLogLines);
        return copyText(diagnosticsText(diag));
    };
    // This action and the next need a desktop service; the fourth and fifth values of the shape
    // tell the screen whether they can be offered.
    actions.setOpensAtLogIn = [this](bool on) { return m_services.desktop->setOpensAtLogIn(on); };
    actions.openLogFolder = [this] { m_services.desktop->openFolder(logging::logFolder()); };
    actions.unpair = [this] { m_tasks.start(confirmUnpair()); };
    return actions;
}

void AppController::applyLabelMode() {
    if (m_screen == Screen::Settings && m_settingsScreen)
        m_settingsScreen->applyLabelMode(m_session->labelMode());
}

// Updates the machine's name and format alone, without asking again about folder, manifest and
// printers.
void AppController::refreshMachineCell() {
    if (m_screen == Screen::Settings && m_settingsScreen && config())
        m_settingsScreen->applyMachine(config()->machineName, config()->machineFormat);
}

void AppController::refreshUpdateCell(const updater::UpdateState& state) {
    if (m_settingsScreen)
        m_settingsScreen->applyUpdate(state);
}

QCoro::Task<void> AppController::printTestLabel() {
    auto printing = m_tasks.guard(m_services.bridge.printTestLabel(config()));
    co_await std::move(printing);
}

QCoro::Task<void> AppController::syncFromSettings() {
    auto syncing = m_tasks.guard(m_session->manualSync());
    co_await std::move(syncing);
    // Draws again because the sync may have changed the last sync time, its error and the manifest
    // count; the drawing itself ends early if the user has left.
    co_await drawSettings();
}

QCoro::Task<void> AppController::confirmUnpair() {
    auto asking = m_tasks.guard(
        m_services.dialogs.confirm(QStringLiteral("Nordvane Link"), QStringLiteral("Unpair this computer?"),
                                   QStringLiteral("Unpair"), QStringLiteral("Cancel")));
    const bool confirmed = co_await std::move(asking);
    if (confirmed)
        unpairComputer();
}

bool AppController::copyText(const QString& text) {
    if (m_services.clipboard.writeText(text))
        return true;
    // Where the clipboard service refuses, a selected read-only text area off screen is copied the way
    // a user would; it goes again whatever happened.
    QPlainTextEdit area(m_host);
    setClasses(&area, QStringLiteral("offscreen"));
    area.setReadOnly(true);
    area.setGeometry(-10000, -10000, 1, 1);
    area.setPlainText(text);
    area.selectAll();
    area.copy();
    // The copy reports no result, so reading the clipboard back is what tells success.
    return QApplication::clipboard()->text() == text;
}

// Tests the picked folder in a fixed order: refused, unchanged, unreachable. Only a folder that
// passes all three reaches changeFolder; a cancelled dialog changes nothing.
QCoro::Task<void> AppController::pickNewFolder(bool reachableAtDrawing) {
    // Clears the error of an earlier attempt before the dialog opens.
    if (m_settingsScreen)
        m_settingsScreen->showFolderError({});
    const std::optional<QString> configured = config() ? config()->targetDir : std::nullopt;
    // Arguments and awaited results are named locals (GCC 12: docs/coroutines.md, 1 and 2).
    const std::optional<QString> startFolder = reachableAtDrawing ? configured : std::nullopt;
    const QString title = QStringLiteral("Machine disk or flash drive");
    auto picking = m_tasks.guard(m_services.dialogs.pickFolder(title, startFolder));
    const std::optional<QString> chosen = co_await std::move(picking);
    if (!chosen || m_screen != Screen::Settings)
        co_return;
    auto checking = m_tasks.guard(refusedFolderText(*chosen));
    const QString refused = co_await std::move(checking);
    if (m_screen != Screen::Settings)
        co_return;
    if (!refused.isEmpty()) {
        if (m_settingsScreen)
            m_settingsScreen->showFolderError(refused);
        co_return;
    }
    auto checkingNow = engine::orFallback(m_tasks.guard(m_services.bridge.dirExists(*chosen)), false,
                                          logging::lcFiles, QStringLiteral("folder check failed"));
    const bool reachableNow = co_await std::move(checkingNow);
    if (m_screen != Screen::Settings)
        co_return;
    // Picking the configured folder again saves nothing. It redraws only if the folder has become
    // reachable, as when a drive shown as missing was plugged in before the pick. Standing before
    // the reachability test, this also means that a folder still missing gives no error.
    if (chosen == configured) {
        if (!reachableAtDrawing && reachableNow)
            renderSettings();
        co_return;
    }
    if (!reachableNow) {
        if (m_settingsScreen)
            m_settingsScreen->showFolderError(QStringLiteral("That folder is not reachable."));
        co_return;
    }
    if (m_screen == Screen::Settings)
        co_await changeFolder(*chosen);
}

} // namespace nv::ui
