/*
 * Builds the settings cells for one shape, then redraws them in place from each model handed in.
 * State comes in through apply, applyLabelMode, applyUpdate and showFolderError; the user's
 * choices go out through the SettingsActions callbacks. The last model is kept in m_model because
 * click handlers, the hoop sides and the end of a sync read it between refreshes. Cells the shape
 * leaves out stay null, so the apply methods test for them first. Printing and syncing run as
 * coroutines in m_tasks and keep their cell disabled meanwhile, while signal blockers keep a
 * refresh from looking like a user's choice.
 */
#include "settings_screen.h"

#include "async/attempt.h"
#include "async/clock.h"
#include "engine/errors.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/grouped_list.h"
#include "ui/widgets/markup.h"
#include "ui/widgets/progress_bar.h"

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace nv::ui {

namespace {

// Counted from the moment the result is shown, not from the click; the cell also stays disabled
// for this long, so a second label can't be started before the message has gone.
constexpr qint64 kTestLabelResetMs = 2500;
// How long "Copied" or "Copy failed" stands before the cell's own label returns.
constexpr qint64 kCopyResetMs = 2000;

// Makes a wrapped line to stand under a group, indented by the same 14 pixels as the cells'
// content. An empty id leaves the object name unset.
QLabel* lineAfterGroup(const QString& id, const QString& classes, const QString& text = {}) {
    auto* l = label(text, classes);
    if (!id.isEmpty())
        l->setObjectName(id);
    l->setWordWrap(true);
    l->setContentsMargins(14, 0, 14, 0);
    // Error texts can be selected with the mouse, so the user can copy them; plain notes can't.
    if (classes.contains(QLatin1String("group-error")))
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// The value is an ElidedLabel: its whole text is compared, never the part it shows.
void setValue(CellButton* cell, const QString& text) {
    if (cell->valueWidget()->fullText() != text)
        cell->valueWidget()->setText(text);
}

// The hoop choice's entries: "Not set", the common fields, then "Other…".
constexpr int kHoopNotSet = 0;
// "Not set" takes index 0 and the common hoops follow from 1, so "Other…" comes right after them:
// with 4 common hoops they hold 1 to 4 and "Other…" is 5. The order in which addHoopCells fills
// the choice must match this.
int otherHoopIndex() {
    return static_cast<int>(engine::commonHoops().size()) + 1;
}

// Maps a stored hoop to its entry in the choice. No hoop gives 0, the third common hoop gives 3,
// and a hoop that equals none of the common ones gives the "Other…" index.
int hoopIndex(const std::optional<engine::Hoop>& hoop) {
    if (!hoop)
        return kHoopNotSet;
    const auto& common = engine::commonHoops();
    const auto it = std::find(common.begin(), common.end(), *hoop);
    return it == common.end() ? otherHoopIndex() : static_cast<int>(it - common.begin()) + 1;
}

// The spin box keeps its value between kMinHoopMm and kMaxHoopMm, so whatever "Use" reads from it
// is already in that range, and a value set from a stored hoop is clamped to it as well.
QSpinBox* hoopSide(const QString& id, const QString& name) {
    auto* side = new QSpinBox;
    side->setObjectName(id);
    side->setAccessibleName(name);
    side->setRange(engine::kMinHoopMm, engine::kMaxHoopMm);
    side->setSuffix(QStringLiteral(" mm"));
    return side;
}

// Order and length count as well as content: a renamed, moved, added or removed printer makes the
// lists differ and so has the choice filled again.
bool sameOptions(const QList<PrinterOption>& a, const QList<PrinterOption>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const PrinterOption& x, const PrinterOption& y) { return x.id == y.id && x.name == y.name; });
}

} // namespace

// Creates just the cells the shape names; the hoop cells come along with the machine. The texts
// set here are placeholders that stand until the first apply. The shape is fixed from here on, so
// a cell can be hidden later but never added.
SettingsScreen::SettingsScreen(const SettingsShape& shape, SettingsActions actions, async::Clock& clock,
                               QWidget* parent)
    : QWidget(parent)
    , m_shape(shape)
    , m_actions(std::move(actions))
    , m_clock(clock) {
    // What the screen starts ends with it: a label being printed or a sync being waited for.
    m_actions.printTestLabel = m_tasks.guard(std::move(m_actions.printTestLabel));
    // The guard replaces the callback in m_actions before any click can reach it, so syncNow()
    // below always calls the guarded one.
    m_actions.syncNow = m_tasks.guard(std::move(m_actions.syncNow));

    setClasses(this, QStringLiteral("settings"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(14);

    if (shape.machine || shape.folder) {
        QFrame* group = nullptr;
        QBoxLayout* cells = nullptr;
        auto* section = groupSection(QStringLiteral("Machine"), &group, &cells);
        if (shape.machine) {
            m_machine = new CellButton(QStringLiteral("machine"), QStringLiteral("—"), QStringLiteral("cell"),
                                       Chevron::Right);
            m_machine->labelWidget()->setObjectName(QStringLiteral("machine-name"));
            m_machine->valueWidget()->setObjectName(QStringLiteral("machine-format"));
            connect(m_machine, &QPushButton::clicked, this, [this] { m_actions.openMachinePicker(); });
            cells->addWidget(m_machine);
            addHoopCells(cells);
        }
        if (shape.folder) {
            m_folder = new CellButton(QStringLiteral("folder"), QStringLiteral("Folder"),
                                      QStringLiteral("cell"), Chevron::Right);
            m_folderDot = new QLabel;
            setClasses(m_folderDot, QStringLiteral("dot bad"));
            m_folder->putBeforeValue(m_folderDot);
            // The flag is read at the click, not when the cell is built, so the action receives
            // what the last applied model said about the folder. Before a first apply it is false.
            connect(m_folder, &QPushButton::clicked, this,
                    [this] { m_actions.pickFolder(m_model.folderReachable); });
            cells->addWidget(m_folder);
        }
        updateSeparators(group);
        m_machineGroup = group;
        // Created whenever this section is, even for a shape with a machine and no folder; it is
        // null only when both are missing, which is what showFolderError tests for.
        m_folderError = lineAfterGroup(QStringLiteral("folder-error"), QStringLiteral("group-error"));
        m_folderError->hide();
        static_cast<QBoxLayout*>(section->layout())->addWidget(m_folderError);
        box->addWidget(section);
    }

    if (shape.paired) {
        QBoxLayout* cells = nullptr;
        auto* section = groupSection(QStringLiteral("Labels"), &m_labelsGroup, &cells);
        m_labelsGroup->setObjectName(QStringLiteral("labels-group"));
        m_labelsCell = plainCell(QStringLiteral("labels"), QStringLiteral("Labels"), &m_labelsMode);
        m_labelsMode->setObjectName(QStringLiteral("labels-mode"));
        cells->addWidget(m_labelsCell);

        // The choice covers the whole cell and is invisible: a click anywhere opens it.
        m_printerRow = new QWidget;
        m_printerRow->setObjectName(QStringLiteral("printer-row"));
        setClasses(m_printerRow, QStringLiteral("cell cell-select"));
        m_printerRow->setAttribute(Qt::WA_StyledBackground);
        m_printerRow->setMinimumHeight(44);
        auto* stack = new QStackedLayout(m_printerRow);
        // StackAll keeps both layers visible at once. The current widget is put on top, so the
        // choice must be made current below, or the drawn row would lie over it and take the
        // clicks.
        stack->setStackingMode(QStackedLayout::StackAll);
        auto* visual = new QWidget;
        auto* vrow = new QHBoxLayout(visual);
        vrow->setContentsMargins(14, 0, 14, 0);
        vrow->setSpacing(10);
        vrow->addWidget(label(QStringLiteral("Printer"), QStringLiteral("cell-label")), 1);
        m_printerValue = new ElidedLabel(QStringLiteral("cell-value"));
        m_printerValue->setObjectName(QStringLiteral("printer-value"));
        m_printerValue->capTo(m_printerRow, kValueShare);
        vrow->addWidget(m_printerValue);
        vrow->addWidget(chevron(Chevron::Down));
        m_printer = new QComboBox;
        m_printer->setObjectName(QStringLiteral("printer"));
        m_printer->setAccessibleName(QStringLiteral("Printer"));
        // A long printer name must not widen the cell: the choice shows nothing of its own.
        m_printer->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_printer->setMinimumContentsLength(0);
        stack->addWidget(visual);
        stack->addWidget(m_printer);
        stack->setCurrentWidget(m_printer);
        // The choice takes the keyboard focus but can't be seen, so the focus is shown on the row
        // around it.
        ringWhileFocused(m_printerRow, m_printer);
        // Qt sends activated for a user's pick and not when code changes the index, so a refresh
        // never calls choosePrinter. It is also sent when the user picks the entry already
        // selected.
        connect(m_printer, &QComboBox::activated, this, [this](int index) {
            // With no options the choice holds just the "None found" placeholder, which is not a
            // printer and must not be passed on.
            if (m_printerOptions.isEmpty())
                return;
            // The visible name is a separate widget from the choice, so it has to be updated by
            // hand; waiting for the next apply would leave the old name standing.
            m_printerValue->setText(m_printer->itemText(index));
            m_actions.choosePrinter(m_printer->itemData(index).toString().trimmed());
        });
        cells->addWidget(m_printerRow);

        m_testPrint = new CellButton(QStringLiteral("testprint"), QStringLiteral("Print test label"),
                                     QStringLiteral("cell cell-action"));
        connect(m_testPrint, &QPushButton::clicked, this, [this] { m_tasks.start(printTestLabel()); });
        cells->addWidget(m_testPrint);
        updateSeparators(m_labelsGroup);
        box->addWidget(section);
    }

    {
        QFrame* group = nullptr;
        QBoxLayout* cells = nullptr;
        auto* section = groupSection(QStringLiteral("Link"), &group, &cells);
        m_check = new CellButton(QStringLiteral("check"), QStringLiteral("Version"));
        m_check->valueWidget()->setObjectName(QStringLiteral("upd"));
        connect(m_check, &QPushButton::clicked, this, [this] { m_actions.checkForUpdates(); });
        cells->addWidget(m_check);
        // Shared by the announcement note and the progress bar. The note is made once and hidden
        // when not needed, while applyUpdate creates and deletes the bar.
        m_updateBar = new QWidget;
        m_updateBar->setObjectName(QStringLiteral("updbar"));
        setClasses(m_updateBar, QStringLiteral("cell-bar"));
        auto* barBox = new QVBoxLayout(m_updateBar);
        barBox->setContentsMargins(14, 0, 14, 12);
        m_updateNote = label(QString(), QStringLiteral("group-note"));
        m_updateNote->setObjectName(QStringLiteral("updnote"));
        m_updateNote->setWordWrap(true);
        m_updateNote->hide();
        barBox->addWidget(m_updateNote);
        m_updateBar->hide();
        cells->addWidget(m_updateBar);
        if (shape.paired) {
            m_sync = new CellButton(QStringLiteral("sync"), QStringLiteral("Synced —"));
            m_sync->setToolTip(QStringLiteral("Sync now"));
            m_sync->labelWidget()->setObjectName(QStringLiteral("synced"));
            connect(m_sync, &QPushButton::clicked, this, [this] { m_tasks.start(syncNow()); });
            cells->addWidget(m_sync);
        }
        m_copy = new CellButton(QStringLiteral("copy"), QStringLiteral("Copy diagnostics"),
                                QStringLiteral("cell cell-action"));
        connect(m_copy, &QPushButton::clicked, this, [this] { copyDiagnostics(); });
        cells->addWidget(m_copy);
        if (shape.logIn) {
            m_logIn = new CellButton(QStringLiteral("login"), QStringLiteral("Open at log-in"));
            m_logIn->setCheckable(true);
            m_logIn->valueWidget()->setText(QStringLiteral("Off"));
            // A refused change is put back with signals blocked, as the reversal would otherwise
            // run this handler again and call the action a second time. The text is then taken
            // from the button's final state: a refused switch to on ends as "Off".
            connect(m_logIn, &QPushButton::toggled, this, [this](bool on) {
                if (!m_actions.setOpensAtLogIn(on)) {
                    const QSignalBlocker quiet(m_logIn);
                    m_logIn->setChecked(!on);
                }
                setValue(m_logIn, m_logIn->isChecked() ? QStringLiteral("On") : QStringLiteral("Off"));
            });
            cells->addWidget(m_logIn);
        }
        if (shape.logs) {
            m_logs = new CellButton(QStringLiteral("logs"), QStringLiteral("Open log folder"),
                                    QStringLiteral("cell cell-action"));
            connect(m_logs, &QPushButton::clicked, this, [this] { m_actions.openLogFolder(); });
            cells->addWidget(m_logs);
        }
        updateSeparators(group);
        auto* sectionBox = static_cast<QBoxLayout*>(section->layout());
        if (shape.paired) {
            // Exists exactly when m_sync does, so applySync needs to test only m_sync before using
            // both.
            m_syncError = lineAfterGroup({}, QStringLiteral("group-error"));
            m_syncError->hide();
            sectionBox->addWidget(m_syncError);
        } else {
            sectionBox->addWidget(
                lineAfterGroup({}, QStringLiteral("group-note"),
                               QStringLiteral("Pair this computer in Nordvane Cloud → Links.")));
        }
        box->addWidget(section);
    }

    // Takes the spare height, which pushes the unpairing cell to the bottom of the screen.
    box->addStretch(1);
    if (shape.paired) {
        QFrame* group = nullptr;
        QBoxLayout* cells = nullptr;
        auto* section = groupSection({}, &group, &cells);
        addClass(section, QStringLiteral("group-end"));
        m_unpair = new CellButton(QStringLiteral("unpair"), QStringLiteral("Unpair this computer"),
                                  QStringLiteral("cell cell-danger"));
        connect(m_unpair, &QPushButton::clicked, this, [this] { m_actions.unpair(); });
        cells->addWidget(m_unpair);
        updateSeparators(group);
        box->addWidget(section);
    }
}

SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::apply(const SettingsModel& model) {
    // Stored before anything is drawn: applyHoop may open the width and height cell, and
    // showOtherHoop fills its sides from m_model.hoop. Stored later, they would show the previous
    // model's hoop.
    m_model = model;
    m_check->setLabel(QStringLiteral("Version ") + model.version);
    applyMachine(model.machineName, model.machineFormat);
    applyHoop(model.hoop);
    if (m_folder) {
        const QString folder = model.folder.value_or(QString());
        // The whole path stays readable here even when the cell itself says "Not reachable". No
        // folder gives an empty path.
        setToolTipIfChanged(m_folder, plainToolTip(folder));
        setClassesIfChanged(m_folderDot,
                            model.folderReachable ? QStringLiteral("dot ok") : QStringLiteral("dot bad"));
        setValue(m_folder, model.folderReachable ? folderLeaf(folder) : QStringLiteral("Not reachable"));
    }
    if (m_printer)
        applyPrinters(model);
    applySync(model);
    if (m_logIn && m_logIn->isChecked() != model.opensAtLogIn) {
        // Without the blocker, showing the stored setting would run the toggled handler and try to
        // change that setting. Since the handler stays silent, the On or Off text is set
        // separately below.
        const QSignalBlocker quiet(m_logIn);
        m_logIn->setChecked(model.opensAtLogIn);
    }
    if (m_logIn)
        setValue(m_logIn, m_logIn->isChecked() ? QStringLiteral("On") : QStringLiteral("Off"));
}

// The hoop is a choice covering its whole cell, as the printer's; "Other…" opens a cell below it for
// the width and height.
void SettingsScreen::addHoopCells(QBoxLayout* cells) {
    m_hoopRow = new QWidget;
    m_hoopRow->setObjectName(QStringLiteral("hoop-row"));
    setClasses(m_hoopRow, QStringLiteral("cell cell-select"));
    m_hoopRow->setAttribute(Qt::WA_StyledBackground);
    m_hoopRow->setMinimumHeight(44);
    auto* stack = new QStackedLayout(m_hoopRow);
    stack->setStackingMode(QStackedLayout::StackAll);
    auto* visual = new QWidget;
    auto* vrow = new QHBoxLayout(visual);
    vrow->setContentsMargins(14, 0, 14, 0);
    vrow->setSpacing(10);
    vrow->addWidget(label(QStringLiteral("Hoop"), QStringLiteral("cell-label")), 1);
    m_hoopValue = new ElidedLabel(QStringLiteral("cell-value"));
    m_hoopValue->setObjectName(QStringLiteral("hoop-value"));
    m_hoopValue->capTo(m_hoopRow, kValueShare);
    vrow->addWidget(m_hoopValue);
    vrow->addWidget(chevron(Chevron::Down));
    m_hoop = new QComboBox;
    m_hoop->setObjectName(QStringLiteral("hoop"));
    m_hoop->setAccessibleName(QStringLiteral("Hoop"));
    m_hoop->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_hoop->setMinimumContentsLength(0);
    m_hoop->addItem(QStringLiteral("Not set"));
    for (const engine::Hoop& hoop : engine::commonHoops())
        m_hoop->addItem(engine::hoopText(hoop));
    m_hoop->addItem(QStringLiteral("Other…"));
    stack->addWidget(visual);
    stack->addWidget(m_hoop);
    stack->setCurrentWidget(m_hoop);
    ringWhileFocused(m_hoopRow, m_hoop);
    connect(m_hoop, &QComboBox::activated, this, [this](int index) {
        // Picking "Other…" only opens the sides and chooses nothing yet: chooseHoop is called when
        // "Use" is clicked, and until then m_model.hoop keeps the earlier hoop.
        if (index == otherHoopIndex()) {
            m_hoopValue->setText(QStringLiteral("Other…"));
            showOtherHoop(true);
            m_hoopWidth->setFocus();
            return;
        }
        showOtherHoop(false);
        // Undoes the shift made by "Not set": entry 3 is commonHoops()[2]. "Other…" has returned
        // above, so the index minus one always lies within the list.
        const std::optional<engine::Hoop> hoop =
            index == kHoopNotSet ? std::nullopt
                                 : std::optional(engine::commonHoops()[static_cast<std::size_t>(index - 1)]);
        m_hoopValue->setText(m_hoop->itemText(index));
        // Kept up to date without waiting for a refresh, so that opening "Other…" next starts from
        // the hoop just picked.
        m_model.hoop = hoop;
        m_actions.chooseHoop(hoop);
    });
    cells->addWidget(m_hoopRow);

    m_otherHoop = new QWidget;
    m_otherHoop->setObjectName(QStringLiteral("hoop-other"));
    setClasses(m_otherHoop, QStringLiteral("cell"));
    m_otherHoop->setAttribute(Qt::WA_StyledBackground);
    m_otherHoop->setMinimumHeight(44);
    auto* orow = new QHBoxLayout(m_otherHoop);
    orow->setContentsMargins(14, 4, 14, 4);
    orow->setSpacing(8);
    orow->addWidget(label(QStringLiteral("Field"), QStringLiteral("cell-label")), 1);
    m_hoopWidth = hoopSide(QStringLiteral("hoop-width"), QStringLiteral("Hoop width"));
    m_hoopHeight = hoopSide(QStringLiteral("hoop-height"), QStringLiteral("Hoop height"));
    orow->addWidget(m_hoopWidth);
    orow->addWidget(label(QStringLiteral("×"), QStringLiteral("muted")));
    orow->addWidget(m_hoopHeight);
    m_useHoop = button(QStringLiteral("hoop-use"), QStringLiteral("Use"), QStringLiteral("mini"));
    // The sides are read at the click, so unfinished typing is never sent on by itself. The cell
    // stays open afterwards, and the model is updated along with the visible text.
    connect(m_useHoop, &QPushButton::clicked, this, [this] {
        const engine::Hoop hoop{m_hoopWidth->value(), m_hoopHeight->value()};
        m_hoopValue->setText(engine::hoopText(hoop));
        m_model.hoop = hoop;
        m_actions.chooseHoop(hoop);
    });
    orow->addWidget(m_useHoop);
    m_otherHoop->hide();
    cells->addWidget(m_otherHoop);
}

void SettingsScreen::showOtherHoop(bool shown) {
    // The sides are filled only on the change from hidden to shown; a call while the cell is open
    // leaves typed numbers alone. isVisibleTo asks whether the cell would show within this screen,
    // so the answer also holds before the screen itself is on display.
    if (shown && !m_otherHoop->isVisibleTo(this)) {
        // With no hoop set the sides start at 200 × 200; otherwise they start at the current hoop,
        // for instance one picked from the common list a moment ago.
        const engine::Hoop now = m_model.hoop.value_or(engine::Hoop{200, 200});
        m_hoopWidth->setValue(now.widthMm);
        m_hoopHeight->setValue(now.heightMm);
    }
    m_otherHoop->setVisible(shown);
    if (m_machineGroup)
        updateSeparators(m_machineGroup);
}

// Brings the choice, its visible text and the width and height cell in line with a stored hoop.
// For a hoop outside the common list the cell is opened with its sides filled; if it is already
// open, only the text and index follow and the sides keep their numbers.
void SettingsScreen::applyHoop(const std::optional<engine::Hoop>& hoop) {
    if (!m_hoop)
        return;
    const int index = hoopIndex(hoop);
    const bool typing = m_otherHoop->isVisibleTo(this);
    // Sides being typed for an Other hoop stay as the operator left them until used or left.
    if (typing && index != otherHoopIndex())
        return;
    if (m_hoop->currentIndex() != index) {
        const QSignalBlocker quiet(m_hoop);
        m_hoop->setCurrentIndex(index);
    }
    m_hoopValue->setText(hoop ? engine::hoopText(*hoop) : QStringLiteral("Not set"));
    if (index == otherHoopIndex() && !typing)
        showOtherHoop(true);
    else if (index != otherHoopIndex())
        showOtherHoop(false);
}

void SettingsScreen::applyMachine(const std::optional<QString>& name, const std::optional<QString>& format) {
    if (!m_machine)
        return;
    m_machine->setLabel(name.value_or(QStringLiteral("—")));
    setValue(m_machine, format.value_or(QStringLiteral("PES")));
}

// The choice is filled again only when what it offers changed: an open list stays open and where it is.
void SettingsScreen::applyPrinters(const SettingsModel& model) {
    // Tests the printers found, not the options: printerOptions puts "Default printer" first, so
    // its list would not be empty here.
    if (model.printers.isEmpty()) {
        // The placeholder is put in when printers have just vanished or the choice has never been
        // filled. On later refreshes without printers both tests fail and the list is left alone.
        if (!m_printerOptions.isEmpty() || m_printer->count() == 0) {
            m_printerOptions.clear();
            m_printer->clear();
            m_printer->addItem(QStringLiteral("None found"));
        }
        m_printer->setEnabled(false);
        m_printerValue->setText(QStringLiteral("None found"));
        setClassesIfChanged(m_printerValue, QStringLiteral("cell-value muted"));
        return;
    }
    const auto options = printerOptions(model.printers, model.printerName);
    const int selected = selectedPrinterOption(options, model.printerName);
    if (!sameOptions(options, m_printerOptions)) {
        // Clearing and refilling moves the current index, first to none and then to the first
        // entry. The right one is selected again below, which is why that step follows the refill.
        const QSignalBlocker quiet(m_printer);
        m_printer->clear();
        for (const auto& o : options)
            m_printer->addItem(o.name, o.id);
        m_printerOptions = options;
    }
    m_printer->setEnabled(true);
    if (m_printer->currentIndex() != selected) {
        const QSignalBlocker quiet(m_printer);
        m_printer->setCurrentIndex(selected);
    }
    // Indexing needs no empty check, as the options hold at least "Default printer" and the
    // selected index falls back to the first. The text is set on each refresh because it may still
    // say "None found".
    m_printerValue->setText(options[selected].name);
    setClassesIfChanged(m_printerValue, QStringLiteral("cell-value"));
}

void SettingsScreen::applySync(const SettingsModel& model) {
    if (!m_sync)
        return;
    // During a sync the label says "Syncing…" and a refresh must not overwrite it. The file count
    // and the error line are still updated.
    if (!m_syncing)
        m_sync->setLabel(QStringLiteral("Synced ") +
                         syncTimeText(model.lastSyncAt, QDateTime::fromMSecsSinceEpoch(model.now)));
    setValue(m_sync, fileCountText(model.manifestCount));
    // With no error the old text stays in the label but is hidden, so it can't be seen.
    if (model.lastError)
        setTextIfChanged(m_syncError, *model.lastError);
    m_syncError->setVisible(model.lastError.has_value());
}

// An unknown mode hides the mode's own cell but keeps the printer and the test label, since an
// empty optional never equals Off. Off does the reverse: the mode is shown and the two printing
// cells are hidden. Separators are redone last, once visibility is settled.
void SettingsScreen::applyLabelMode(const std::optional<engine::LabelMode>& mode) {
    if (!m_labelsGroup)
        return;
    m_labelsCell->setVisible(mode.has_value());
    m_labelsMode->setText(labelModeText(mode));
    const bool off = mode == engine::LabelMode::Off;
    m_printerRow->setVisible(!off);
    m_testPrint->setVisible(!off);
    updateSeparators(m_labelsGroup);
}

// The bar cell takes no room unless an update is downloading or installing, or a newer version is
// announced: that text is longer than the cell's one line, so it is shown whole below it.
void SettingsScreen::applyUpdate(const updater::UpdateState& state) {
    const bool announced = state.kind == updater::UpdateState::Kind::Available;
    setToolTipIfChanged(m_check, plainToolTip(updateDetail(state)));
    // An announced version is moved to the note, so the cell's value is emptied to avoid saying it
    // twice. In other states the value carries the text and the note is empty and hidden.
    setValue(m_check, announced ? QString() : updateLabel(state));
    setTextIfChanged(m_updateNote, announced ? updateLabel(state) : QString());
    m_updateNote->setVisible(announced);
    const auto view = updateBar(state);
    m_updateBar->setVisible(view.has_value() || announced);
    // The bar has no member pointer; it is found as a direct child of its cell. A null result
    // means none is up yet, and deleting null does nothing.
    auto* bar = m_updateBar->findChild<ProgressBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (!view) {
        delete bar;
        return;
    }
    // An existing bar is reused, so progress reports during one download move the same widget
    // instead of stacking new ones.
    if (!bar) {
        bar = new ProgressBar(m_updateBar);
        bar->setObjectName(QStringLiteral("bar"));
        m_updateBar->layout()->addWidget(bar);
    }
    bar->setPercent(view->percent);
    setClassesIfChanged(bar, view->percent ? QStringLiteral("bar") : QStringLiteral("bar indeterminate"));
}

void SettingsScreen::showFolderError(const QString& text) {
    if (!m_folderError)
        return;
    m_folderError->setText(text);
    m_folderError->setVisible(!text.isEmpty());
}

// Runs from the click until the result is shown, then leaves the reset to the clock. The cell is
// disabled before the first wait, so one click gives one label.
QCoro::Task<void> SettingsScreen::printTestLabel() {
    m_testPrint->setEnabled(false);
    m_testPrint->setLabel(QStringLiteral("Printing…"));
    QString text = QStringLiteral("Sent ✓");
    QString tip;
    // A failed print arrives as a value in printed.failure instead of an exception, so the code
    // below runs either way and the cell is always given its reset.
    auto printing = async::attempt(m_actions.printTestLabel());
    const async::Attempt<void> printed = co_await std::move(printing);
    if (printed.failure) {
        tip = engine::errorText(printed.failure);
        text = QStringLiteral("Failed: ") + tip;
    }
    m_testPrint->setLabel(text);
    // On success the tip is empty. On failure it repeats the error, which may be too long for the
    // cell to show whole.
    m_testPrint->setToolTip(plainToolTip(tip));
    // The clock may fire after this screen has been replaced, so the callback holds a guarded
    // pointer to the cell and not the screen; QPointer turns null when the cell is destroyed.
    QPointer<CellButton> cell = m_testPrint;
    m_clock.after(kTestLabelResetMs, [cell] {
        if (!cell)
            return;
        cell->setEnabled(true);
        cell->setLabel(QStringLiteral("Print test label"));
        cell->setToolTip(QString());
    });
}

// The flag is set before the wait because refreshes can arrive during it, and applySync reads it
// to leave "Syncing…" in place.
QCoro::Task<void> SettingsScreen::syncNow() {
    m_syncing = true;
    m_sync->setEnabled(false);
    m_sync->setLabel(QStringLiteral("Syncing…"));
    co_await m_actions.syncNow();
    // Must be cleared before applySync, which would otherwise skip the label and leave "Syncing…"
    // standing. m_model is read after the wait, so a model applied meanwhile is the one drawn.
    m_syncing = false;
    m_sync->setEnabled(true);
    applySync(m_model);
}

// Passes on the diagnostics of the last applied model and shows whether the copy succeeded. The
// reset holds the cell through a QPointer, as the screen may be gone when it fires.
void SettingsScreen::copyDiagnostics() {
    const bool copied = m_actions.copyDiagnostics(m_model.diagnostics);
    m_copy->setLabel(copied ? QStringLiteral("Copied") : QStringLiteral("Copy failed"));
    QPointer<CellButton> cell = m_copy;
    m_clock.after(kCopyResetMs, [cell] {
        if (cell)
            cell->setLabel(QStringLiteral("Copy diagnostics"));
    });
}

} // namespace nv::ui
