/*
 * Lets the user bind this computer to a listed machine or create a new one and bind to that. The
 * constructor builds the page and starts load(); both ways of choosing then meet in switchTo(),
 * which hands the machine to the context's onUse. The phase keeps steps from overlapping, and the
 * origin remembers which button began the step, for its label and for recovery after a failure.
 * Calls can outlast the screen, so after each wait the code checks that the picker still exists
 * and is still the open one before it touches a widget.
 */
#include "machine_picker.h"

#include "async/attempt.h"
#include "engine/errors.h"
#include "log/categories.h"
#include "machine_list.h"
#include "machines.h"
#include "ui/widgets/grouped_list.h"
#include "ui/widgets/markup.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace nv::ui {

namespace {

void showError(QLabel* line, const QString& text) {
    line->setText(text);
    line->show();
}

// Starts hidden, so it takes no room in the layout until showError() fills it.
QLabel* errorLine(const QString& id) {
    auto* l = label({}, QStringLiteral("group-error"));
    l->setObjectName(id);
    l->setContentsMargins(14, 0, 14, 0);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->hide();
    return l;
}

} // namespace

MachinePicker::MachinePicker(PickerContext context)
    : m_ctx(std::move(context)) {
    setClasses(this, QStringLiteral("settings"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(14);

    m_list = new MachineList(MachineList::Look::Cells);
    m_list->setObjectName(QStringLiteral("machines"));
    m_list->setAccessibleName(QStringLiteral("Machines"));
    m_list->setInUse(m_ctx.cfg->machineId);
    auto* machines = groupSection(QStringLiteral("Machines"), m_list);
    m_listError = errorLine(QStringLiteral("machines-error"));
    static_cast<QBoxLayout*>(machines->layout())->addWidget(m_listError);
    box->addWidget(machines);

    auto* actions = new QWidget;
    setClasses(actions, QStringLiteral("picker-actions"));
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_cancel = button(QStringLiteral("cancel"), QStringLiteral("Cancel"), QStringLiteral("secondary"));
    m_use = button(QStringLiteral("use"), QStringLiteral("Use machine"));
    // Stays off until refresh() finds a chosen machine other than the one in use.
    m_use->setEnabled(false);
    row->addWidget(m_cancel, 1);
    row->addWidget(m_use, 1);
    box->addWidget(actions);

    QFrame* group = nullptr;
    QBoxLayout* cells = nullptr;
    auto* create = groupSection(QStringLiteral("New machine"), &group, &cells);
    auto* nameCell = new QWidget;
    setClasses(nameCell, QStringLiteral("cell cell-text"));
    nameCell->setAttribute(Qt::WA_StyledBackground);
    nameCell->setMinimumHeight(44);
    auto* nameRow = new QHBoxLayout(nameCell);
    nameRow->setContentsMargins(14, 0, 14, 0);
    nameRow->addWidget(label(QStringLiteral("Name"), QStringLiteral("cell-label")));
    m_newName = new QLineEdit;
    m_newName->setObjectName(QStringLiteral("new-name"));
    m_newName->setAccessibleName(QStringLiteral("Name"));
    setClasses(m_newName, QStringLiteral("cell-input"));
    m_newName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_newName->setPlaceholderText(QStringLiteral("Brother PR680W"));
    nameRow->addWidget(m_newName, 3);
    ringWhileFocused(nameCell, m_newName);
    cells->addWidget(nameCell);

    auto* formatCell = new QWidget;
    setClasses(formatCell, QStringLiteral("cell cell-select"));
    formatCell->setAttribute(Qt::WA_StyledBackground);
    formatCell->setMinimumHeight(44);
    auto* stack = new QStackedLayout(formatCell);
    // Both layers stay visible: the labels beneath show the format, while the combo box, raised by
    // setCurrentWidget(), takes the mouse and keyboard.
    stack->setStackingMode(QStackedLayout::StackAll);
    auto* visual = new QWidget;
    auto* vrow = new QHBoxLayout(visual);
    vrow->setContentsMargins(14, 0, 14, 0);
    vrow->addWidget(label(QStringLiteral("Format"), QStringLiteral("cell-label")), 1);
    auto* formatValue = label(kMachineFormats.first(), QStringLiteral("cell-value"));
    formatValue->setObjectName(QStringLiteral("new-format-value"));
    vrow->addWidget(formatValue);
    vrow->addWidget(chevron(Chevron::Down));
    m_newFormat = new QComboBox;
    m_newFormat->setObjectName(QStringLiteral("new-format"));
    m_newFormat->setAccessibleName(QStringLiteral("Format"));
    m_newFormat->addItems(kMachineFormats);
    stack->addWidget(visual);
    stack->addWidget(m_newFormat);
    stack->setCurrentWidget(m_newFormat);
    ringWhileFocused(formatCell, m_newFormat);
    cells->addWidget(formatCell);
    // Connected after the items were added, so the first selection is not reported. The label
    // agrees anyway, since it starts with the same first format.
    connect(m_newFormat, &QComboBox::currentTextChanged, formatValue, &QLabel::setText);

    m_create = new CellButton(QStringLiteral("create"), QStringLiteral("Create & use"),
                              QStringLiteral("cell cell-action"));
    cells->addWidget(m_create);
    updateSeparators(group);
    m_createError = errorLine(QStringLiteral("create-error"));
    static_cast<QBoxLayout*>(create->layout())->addWidget(m_createError);
    box->addWidget(create);
    box->addStretch(1);

    connect(m_cancel, &QPushButton::clicked, this, [this] { m_ctx.onCancel(); });
    connect(m_use, &QPushButton::clicked, this, [this] { useSelected(); });
    // The this-> is needed: plain create would name the local section widget here.
    connect(m_create, &QPushButton::clicked, this, [this] { m_tasks.start(this->create()); });
    // The user's choice only: the selection made while a list is drawn must keep its error lines.
    connect(m_list, &MachineList::chosenByUser, this, [this] {
        hideErrors();
        refresh();
    });
    // The screen's calls end with the screen: a step still under way when it closes ends there.
    m_ctx.onUse = m_tasks.guard(std::move(m_ctx.onUse));
    m_tasks.start(load(std::nullopt));
}

void MachinePicker::hideErrors() {
    m_listError->hide();
    m_createError->hide();
}

// Brings the controls in line with phase, origin and selection; call it after changing any of
// them. Bound to "m1", choosing "m1" leaves the use button off and "m2" turns it on. Cancel still
// works while a machine is being created, but not during a switch.
void MachinePicker::refresh() {
    const bool idle = m_phase == Phase::Idle;
    const auto chosen = m_list->chosen();
    m_use->setEnabled(idle && chosen && chosen->id != m_ctx.cfg->machineId.value_or(QString()));
    m_create->setEnabled(idle);
    m_cancel->setEnabled(m_phase != Phase::Switching);
    m_list->setChoosable(idle);
    // A create goes on into a switch with its origin unchanged, so its own button reads
    // "Creating…" until both are over.
    m_use->setText(!idle && m_origin == Origin::List ? QStringLiteral("Switching…")
                                                     : QStringLiteral("Use machine"));
    m_create->setLabel(!idle && m_origin == Origin::Create ? QStringLiteral("Creating…")
                                                           : QStringLiteral("Create & use"));
}

// Fills the list and selects `select`, or the bound machine when none is given. The error line is
// not cleared here, so a message set just before a reload stays readable.
QCoro::Task<void> MachinePicker::load(std::optional<QString> select) {
    QPointer<MachinePicker> self(this);
    const auto isOpen = m_ctx.isOpen;
    m_list->showLoading();

    auto listing = machineListing(m_tasks.guard(m_ctx.machines->listMachines(m_ctx.cfg)));
    MachineListing listed = co_await std::move(listing);
    const bool unauthorized = listed.unauthorized;
    const bool failed = listed.failed;
    if (!self || !isOpen())
        co_return;
    // Comes before the general failure, because trying again would not help a pairing that is
    // refused.
    if (unauthorized) {
        m_ctx.onUnauthorized();
        co_return;
    }
    if (failed) {
        auto* retry = new CellButton(QStringLiteral("retry"), QStringLiteral("Try again"),
                                     QStringLiteral("cell cell-action"));
        // The retry keeps `select`, so a machine created earlier is still selected once the list
        // finally loads.
        connect(retry, &QPushButton::clicked, this, [this, select] {
            m_listError->hide();
            m_tasks.start(load(select));
        });
        m_list->showInstead(retry);
        showError(m_listError, QStringLiteral("Could not load machines."));
        keepTabOrder();
        refresh();
        co_return;
    }
    m_list->setMachines(std::move(listed.machines));
    m_list->choose(select.value_or(m_ctx.cfg->machineId.value_or(QString())));
    keepTabOrder();
    refresh();
}

// The rows are drawn after the controls below them: Tab still goes through them first.
void MachinePicker::keepTabOrder() {
    // Qt links tab stops in pairs, so the chain is set from front to back: two rows and the five
    // controls give seven widgets and six links. It must be redone whenever the list's contents
    // are replaced.
    QList<QWidget*> order = m_list->controls();
    order << m_cancel << m_use << m_newName << m_newFormat << m_create;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void MachinePicker::useSelected() {
    const auto chosen = m_list->chosen();
    // Checks the same conditions as refresh(), so the rule holds even if the click does not come
    // through an enabled button.
    if (!chosen || chosen->id == m_ctx.cfg->machineId.value_or(QString()) || m_phase != Phase::Idle)
        return;
    hideErrors();
    m_origin = Origin::List;
    m_tasks.start(switchTo(*chosen));
}

QCoro::Task<void> MachinePicker::switchTo(engine::Machine machine) {
    QPointer<MachinePicker> self(this);
    // The callbacks are copied into the coroutine, so they can be called after the wait without
    // reading them from a picker that may be gone.
    const auto isOpen = m_ctx.isOpen;
    const auto onUnauthorized = m_ctx.onUnauthorized;
    m_phase = Phase::Switching;
    refresh();
    bool unauthorized = false;
    try {
        co_await m_ctx.onUse(machine);
        // On success the phase stays Switching and the controls stay off; the app replaces this
        // screen with the settings.
        co_return;
    } catch (const engine::UnauthorizedError&) {
        unauthorized = true;
    } catch (...) {
        // Logged before the check below, so the failure is recorded even if the screen has closed
        // meanwhile.
        qCWarning(logging::lcUi).noquote()
            << "machine switch failed:" << engine::errorText(std::current_exception());
    }
    if (!self || !isOpen())
        co_return;
    m_phase = Phase::Idle;
    if (unauthorized) {
        onUnauthorized();
        co_return;
    }
    showError(m_listError, QStringLiteral("Could not switch machine."));
    // The machine exists by now and just the switch failed. Clearing the name keeps another press
    // from creating a second one, and the reload selects the new machine so that "Use machine" can
    // try again.
    if (m_origin == Origin::Create) {
        m_newName->clear();
        m_tasks.start(load(machine.id));
    }
    refresh();
}

QCoro::Task<void> MachinePicker::create() {
    if (m_phase != Phase::Idle)
        co_return;
    hideErrors();
    // " PR1 " becomes "PR1", and a name of blanks alone counts as empty and sends nothing.
    const QString name = m_newName->text().trimmed();
    if (name.isEmpty()) {
        showError(m_createError, QStringLiteral("Enter a machine name."));
        m_newName->setFocus();
        co_return;
    }
    QPointer<MachinePicker> self(this);
    const auto isOpen = m_ctx.isOpen;
    m_phase = Phase::Creating;
    m_origin = Origin::Create;
    refresh();
    // Any failure comes back as a value, so one path after the wait handles success, refusal and
    // other errors.
    auto creating = async::attempt(
        m_tasks.guard(m_ctx.machines->createMachine(m_ctx.cfg, name, m_newFormat->currentText())));
    const async::Attempt<engine::Machine> created = co_await std::move(creating);
    const bool unauthorized = engine::isUnauthorized(created.failure);
    if (created.failure && !unauthorized)
        qCWarning(logging::lcUi).noquote() << "machine not created:" << engine::errorText(created.failure);
    // If the user cancelled during the call, it stops here and this computer is not switched to
    // the new machine.
    if (!self || !isOpen())
        co_return;
    m_phase = Phase::Idle;
    if (unauthorized) {
        m_ctx.onUnauthorized();
        co_return;
    }
    if (!created.value) {
        showError(m_createError, QStringLiteral("Could not create machine."));
        refresh();
        co_return;
    }
    // No refresh() is needed in between: switchTo() sets its own phase and redraws the controls.
    m_tasks.start(switchTo(*created.value));
}

} // namespace nv::ui
