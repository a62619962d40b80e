// The settings screen of the app controller.
#include "app_controller.h"

#include "config_updates.h"
#include "elided_label.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "grouped_list.h"
#include "log/categories.h"
#include "log/log_session.h"
#include "markup.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/system_info.h"
#include "progress_bar.h"
#include "settings_texts.h"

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

constexpr qint64 kTestLabelResetMs = 2500;
constexpr qint64 kCopyResetMs = 2000;
constexpr int kDiagnosticsLogLines = 50;

QLabel* lineAfterGroup(const QString& id, const QString& classes, const QString& text = {}) {
    auto* l = label(text, classes);
    if (!id.isEmpty())
        l->setObjectName(id);
    l->setWordWrap(true);
    l->setContentsMargins(14, 0, 14, 0);
    if (classes.contains(QLatin1String("group-error")))
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// The bar cell takes no room unless an update is downloading or installing.
void fillUpdateBar(QWidget* cell, const UpdateState& state) {
    const auto view = updateBar(state);
    cell->setVisible(view.has_value());
    auto* bar = cell->findChild<ProgressBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (!view) {
        delete bar;
        return;
    }
    if (!bar) {
        bar = new ProgressBar(cell);
        bar->setObjectName(QStringLiteral("bar"));
        cell->layout()->addWidget(bar);
    }
    bar->setPercent(view->percent);
    setClasses(bar, view->percent ? QStringLiteral("bar") : QStringLiteral("bar indeterminate"));
}

} // namespace

void AppController::renderSettings() {
    m_tasks.start(drawSettings());
}

QCoro::Task<void> AppController::drawSettings() {
    if (m_screen != Screen::Settings)
        co_return;
    engine::ConfigPtr cfg = m_config;
    if (!cfg) {
        // Opened before the first load has ended: drawn from a load of its own.
        auto loading = m_tasks.guard(m_services.store.loadConfig());
        cfg = co_await std::move(loading);
        if (m_screen != Screen::Settings)
            co_return;
    }
    // Everything the drawing needs, asked for at once and gathered before anything is drawn.
    // Tasks run from their call on, so the three questions are under way together.
    std::optional<QCoro::Task<bool>> checking;
    if (cfg->targetDir)
        checking.emplace(m_tasks.guard(m_services.bridge.dirExists(*cfg->targetDir)));
    auto counting = m_tasks.guard(m_services.store.manifestCount(cfg));
    auto listing = m_tasks.guard(m_services.bridge.listPrinters());
    bool reachable = false;
    if (checking) {
        try {
            reachable = co_await std::move(*checking);
        } catch (const platform::OwnerGone&) {
            throw;
        } catch (...) {
            qCWarning(logging::lcFiles).noquote()
                << "folder check failed:" << engine::errorText(std::current_exception());
        }
    }
    int manifest = 0;
    try {
        manifest = co_await std::move(counting);
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        qCWarning(logging::lcSync).noquote()
            << "manifest not read:" << engine::errorText(std::current_exception());
    }
    QList<engine::PrinterEntry> printers;
    try {
        printers = co_await std::move(listing);
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        qCWarning(logging::lcPrint).noquote()
            << "printers not listed:" << engine::errorText(std::current_exception());
    }
    if (m_screen != Screen::Settings)
        co_return;

    const QString version = m_services.system.appVersion().value_or(QStringLiteral("unknown"));
    Diagnostics diag{version,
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

    const bool paired = cfg->deviceToken.has_value();
    auto* column = new QWidget;
    setClasses(column, QStringLiteral("settings"));
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(14);

    if (cfg->machineId || cfg->targetDir) {
        QFrame* group = nullptr;
        QBoxLayout* cells = nullptr;
        auto* section = groupSection(QStringLiteral("Machine"), &group, &cells);
        if (cfg->machineId) {
            auto* machine =
                new CellButton(QStringLiteral("machine"), cfg->machineName.value_or(QStringLiteral("—")),
                               QStringLiteral("cell"), Chevron::Right);
            machine->labelWidget()->setObjectName(QStringLiteral("machine-name"));
            machine->valueWidget()->setObjectName(QStringLiteral("machine-format"));
            machine->valueWidget()->setText(cfg->machineFormat.value_or(QStringLiteral("PES")));
            connect(machine, &QPushButton::clicked, this, [this] { openMachinePicker(); });
            cells->addWidget(machine);
        }
        if (cfg->targetDir) {
            auto* folder = new CellButton(QStringLiteral("folder"), QStringLiteral("Folder"),
                                          QStringLiteral("cell"), Chevron::Right);
            folder->setToolTip(plainToolTip(*cfg->targetDir));
            auto* dot = new QLabel;
            setClasses(dot, reachable ? QStringLiteral("dot ok") : QStringLiteral("dot bad"));
            folder->putBeforeValue(dot);
            folder->valueWidget()->setText(reachable ? folderLeaf(*cfg->targetDir)
                                                     : QStringLiteral("Not reachable"));
            connect(folder, &QPushButton::clicked, this,
                    [this, reachable] { m_tasks.start(pickNewFolder(reachable)); });
            cells->addWidget(folder);
        }
        updateSeparators(group);
        auto* folderError = lineAfterGroup(QStringLiteral("folder-error"), QStringLiteral("group-error"));
        folderError->hide();
        static_cast<QBoxLayout*>(section->layout())->addWidget(folderError);
        box->addWidget(section);
    }

    if (paired) {
        QFrame* group = nullptr;
        QBoxLayout* cells = nullptr;
        auto* section = groupSection(QStringLiteral("Labels"), &group, &cells);
        group->setObjectName(QStringLiteral("labels-group"));
        ElidedLabel* mode = nullptr;
        cells->addWidget(plainCell(QStringLiteral("labels"), QStringLiteral("Labels"), &mode));
        mode->setObjectName(QStringLiteral("labels-mode"));

        // The choice covers the whole cell and is invisible: a click anywhere opens it.
        auto* printerRow = new QWidget;
        printerRow->setObjectName(QStringLiteral("printer-row"));
        setClasses(printerRow, QStringLiteral("cell cell-select"));
        printerRow->setAttribute(Qt::WA_StyledBackground);
        printerRow->setMinimumHeight(44);
        auto* stack = new QStackedLayout(printerRow);
        stack->setStackingMode(QStackedLayout::StackAll);
        auto* visual = new QWidget;
        auto* vrow = new QHBoxLayout(visual);
        vrow->setContentsMargins(14, 0, 14, 0);
        vrow->setSpacing(10);
        vrow->addWidget(label(QStringLiteral("Printer"), QStringLiteral("cell-label")), 1);
        auto* value = new ElidedLabel(QStringLiteral("cell-value"));
        value->setObjectName(QStringLiteral("printer-value"));
        value->capTo(printerRow, kValueShare);
        vrow->addWidget(value);
        vrow->addWidget(chevron(Chevron::Down));
        auto* choice = new QComboBox;
        choice->setObjectName(QStringLiteral("printer"));
        choice->setAccessibleName(QStringLiteral("Printer"));
        // A long printer name must not widen the cell: the choice shows nothing of its own.
        choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        choice->setMinimumContentsLength(0);
        stack->addWidget(visual);
        stack->addWidget(choice);
        stack->setCurrentWidget(choice);
        ringWhileFocused(printerRow, choice);
        if (printers.isEmpty()) {
            value->setText(QStringLiteral("None found"));
            setClasses(value, QStringLiteral("cell-value muted"));
            choice->addItem(QStringLiteral("None found"));
            choice->setEnabled(false);
        } else {
            const auto options = printerOptions(printers, cfg->printerName);
            for (const auto& o : options)
                choice->addItem(o.name, o.id);
            const int selected = selectedPrinterOption(options, cfg->printerName);
            choice->setCurrentIndex(selected);
            value->setText(options[selected].name);
            connect(choice, &QComboBox::activated, this, [this, choice, value](int index) {
                const QString id = choice->itemData(index).toString().trimmed();
                if (m_config)
                    m_config->printerName = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
                m_tasks.start(m_services.store.saveConfig(
                    updates(id.isEmpty() ? unset(QStringLiteral("printerName"))
                                         : set(QStringLiteral("printerName"), id))));
                value->setText(choice->itemText(index));
            });
        }
        cells->addWidget(printerRow);

        auto* test = new CellButton(QStringLiteral("testprint"), QStringLiteral("Print test label"),
                                    QStringLiteral("cell cell-action"));
        connect(test, &QPushButton::clicked, this, [this, test] { m_tasks.start(printTestLabel(test)); });
        cells->addWidget(test);
        updateSeparators(group);
        box->addWidget(section);
    }

    {
        QFrame* group = nullptr;
        QBoxLayout* cells = nullptr;
        auto* section = groupSection(QStringLiteral("Link"), &group, &cells);
        const UpdateState& update = m_services.updates.state();
        auto* check = new CellButton(QStringLiteral("check"), QStringLiteral("Version ") + version);
        check->setToolTip(plainToolTip(updateDetail(update)));
        check->valueWidget()->setObjectName(QStringLiteral("upd"));
        check->valueWidget()->setText(updateLabel(update));
        connect(check, &QPushButton::clicked, this,
                [this] { m_tasks.start(m_services.updates.checkForUpdates()); });
        cells->addWidget(check);
        auto* bar = new QWidget;
        bar->setObjectName(QStringLiteral("updbar"));
        setClasses(bar, QStringLiteral("cell-bar"));
        auto* barBox = new QVBoxLayout(bar);
        barBox->setContentsMargins(14, 0, 14, 12);
        fillUpdateBar(bar, update);
        cells->addWidget(bar);
        if (paired) {
            auto* sync = new CellButton(
                QStringLiteral("sync"),
                QStringLiteral("Synced ") +
                    syncTimeText(m_lastSync.at, QDateTime::fromMSecsSinceEpoch(m_services.clock.now())));
            sync->setToolTip(QStringLiteral("Sync now"));
            sync->labelWidget()->setObjectName(QStringLiteral("synced"));
            sync->valueWidget()->setText(fileCountText(manifest));
            connect(sync, &QPushButton::clicked, this, [this, sync] {
                sync->setEnabled(false);
                sync->labelWidget()->setText(QStringLiteral("Syncing…"));
                m_tasks.start(syncFromSettings());
            });
            cells->addWidget(sync);
        }
        auto* copy = new CellButton(QStringLiteral("copy"), QStringLiteral("Copy diagnostics"),
                                    QStringLiteral("cell cell-action"));
        connect(copy, &QPushButton::clicked, this, [this, copy, diag]() mutable {
            diag.lastSyncAt = m_lastSync.at;
            diag.lastError = m_lastSync.result && !m_lastSync.result->errors.isEmpty()
                                 ? std::optional<QString>(m_lastSync.result->errors.first())
                                 : std::nullopt;
            diag.logLines = logging::recentLines(kDiagnosticsLogLines);
            const bool copied = copyText(diagnosticsText(diag));
            copy->labelWidget()->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy failed"));
            QPointer<CellButton> cell = copy;
            m_services.clock.after(kCopyResetMs, [cell] {
                if (cell)
                    cell->labelWidget()->setText(QStringLiteral("Copy diagnostics"));
            });
        });
        cells->addWidget(copy);
        if (platform::Desktop* desktop = m_services.desktop) {
            auto* login = new CellButton(QStringLiteral("login"), QStringLiteral("Open at log-in"));
            login->setCheckable(true);
            login->setChecked(desktop->opensAtLogIn());
            login->valueWidget()->setText(login->isChecked() ? QStringLiteral("On") : QStringLiteral("Off"));
            connect(login, &QPushButton::toggled, this, [desktop, login](bool on) {
                if (!desktop->setOpensAtLogIn(on)) {
                    const QSignalBlocker quiet(login);
                    login->setChecked(!on);
                }
                login->valueWidget()->setText(login->isChecked() ? QStringLiteral("On")
                                                                 : QStringLiteral("Off"));
            });
            cells->addWidget(login);
        }
        if (const QString logs = logging::logFolder(); m_services.desktop && !logs.isEmpty()) {
            auto* open = new CellButton(QStringLiteral("logs"), QStringLiteral("Open log folder"),
                                        QStringLiteral("cell cell-action"));
            connect(open, &QPushButton::clicked, this,
                    [this, logs] { m_services.desktop->openFolder(logs); });
            cells->addWidget(open);
        }
        updateSeparators(group);
        auto* sectionBox = static_cast<QBoxLayout*>(section->layout());
        if (paired && m_lastSync.result && !m_lastSync.result->errors.isEmpty())
            sectionBox->addWidget(
                lineAfterGroup({}, QStringLiteral("group-error"), m_lastSync.result->errors.first()));
        if (!paired)
            sectionBox->addWidget(
                lineAfterGroup({}, QStringLiteral("group-note"),
                               QStringLiteral("Pair this computer in Nordvane Cloud → Links.")));
        box->addWidget(section);
    }

    box->addStretch(1);
    if (paired) {
        QFrame* group = nullptr;
        QBoxLayout* cells = nullptr;
        auto* section = groupSection({}, &group, &cells);
        addClass(section, QStringLiteral("group-end"));
        auto* unpair = new CellButton(QStringLiteral("unpair"), QStringLiteral("Unpair this computer"),
                                      QStringLiteral("cell cell-danger"));
        connect(unpair, &QPushButton::clicked, this, [this] { m_tasks.start(confirmUnpair()); });
        cells->addWidget(unpair);
        updateSeparators(group);
        box->addWidget(section);
    }

    setContent(column);
    applyLabelMode(m_labelMode);
}

void AppController::applyLabelMode(std::optional<engine::LabelMode> mode) {
    if (m_screen != Screen::Settings)
        return;
    auto* group = m_app->findChild<QFrame*>(QStringLiteral("labels-group"));
    if (!group)
        return;
    if (auto* cell = group->findChild<QWidget*>(QStringLiteral("labels")))
        cell->setVisible(mode.has_value());
    if (auto* value = group->findChild<ElidedLabel*>(QStringLiteral("labels-mode")))
        value->setText(labelModeText(mode));
    const bool off = mode == engine::LabelMode::Off;
    for (const char* id : {"printer-row", "testprint"})
        if (auto* cell = group->findChild<QWidget*>(QLatin1String(id)))
            cell->setVisible(!off);
    updateSeparators(group);
}

void AppController::refreshMachineCell() {
    if (m_screen != Screen::Settings || !m_config)
        return;
    if (auto* name = m_app->findChild<QLabel*>(QStringLiteral("machine-name")))
        name->setText(m_config->machineName.value_or(QStringLiteral("—")));
    if (auto* format = m_app->findChild<ElidedLabel*>(QStringLiteral("machine-format")))
        format->setText(m_config->machineFormat.value_or(QStringLiteral("PES")));
}

void AppController::refreshUpdateCell(const UpdateState& state) {
    if (auto* check = m_app->findChild<CellButton*>(QStringLiteral("check"))) {
        check->setToolTip(plainToolTip(updateDetail(state)));
        check->valueWidget()->setText(updateLabel(state));
    }
    if (auto* bar = m_app->findChild<QWidget*>(QStringLiteral("updbar")))
        fillUpdateBar(bar, state);
}

QCoro::Task<void> AppController::printTestLabel(QPointer<CellButton> cell) {
    cell->setEnabled(false);
    cell->labelWidget()->setText(QStringLiteral("Printing…"));
    QString text = QStringLiteral("Sent ✓");
    QString tip;
    try {
        auto printing = m_tasks.guard(m_services.bridge.printTestLabel(m_config));
        co_await std::move(printing);
    } catch (const std::exception& e) {
        text = QStringLiteral("Failed: ") + engine::errorText(e);
        tip = engine::errorText(e);
    }
    if (!cell)
        co_return;
    cell->labelWidget()->setText(text);
    cell->setToolTip(plainToolTip(tip));
    m_services.clock.after(kTestLabelResetMs, [cell] {
        if (!cell)
            return;
        cell->setEnabled(true);
        cell->labelWidget()->setText(QStringLiteral("Print test label"));
        cell->setToolTip(QString());
    });
}

QCoro::Task<void> AppController::syncFromSettings() {
    auto syncing = m_tasks.guard(m_labels->manualSync());
    co_await std::move(syncing);
    if (m_screen == Screen::Settings)
        renderSettings();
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
    return QApplication::clipboard()->text() == text;
}

QCoro::Task<void> AppController::pickNewFolder(bool reachableAtDrawing) {
    if (auto* error = m_app->findChild<QLabel*>(QStringLiteral("folder-error")))
        error->hide();
    const std::optional<QString> configured = m_config ? m_config->targetDir : std::nullopt;
    // Arguments and awaited results are named locals (GCC 12: docs/coroutines.md, 1 and 2).
    const std::optional<QString> startFolder = reachableAtDrawing ? configured : std::nullopt;
    const QString title = QStringLiteral("Machine disk or flash drive");
    auto picking = m_tasks.guard(m_services.dialogs.pickFolder(title, startFolder));
    const std::optional<QString> chosen = co_await std::move(picking);
    if (!chosen || m_screen != Screen::Settings)
        co_return;
    bool reachableNow = false;
    try {
        auto checking = m_tasks.guard(m_services.bridge.dirExists(*chosen));
        reachableNow = co_await std::move(checking);
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        qCWarning(logging::lcFiles).noquote()
            << "folder check failed:" << engine::errorText(std::current_exception());
    }
    if (m_screen != Screen::Settings)
        co_return;
    if (chosen == configured) {
        if (!reachableAtDrawing && reachableNow)
            renderSettings();
        co_return;
    }
    if (!reachableNow) {
        if (auto* error = m_app->findChild<QLabel*>(QStringLiteral("folder-error"))) {
            error->setText(QStringLiteral("That folder is not reachable."));
            error->show();
        }
        co_return;
    }
    if (m_screen == Screen::Settings)
        co_await changeFolder(*chosen);
}

} // namespace nv::ui
