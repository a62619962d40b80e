/*
 * Builds the picker's widgets and shows what it is told; what happens on a click is left to the
 * callbacks in PickerActions. From top to bottom it holds the machine list with its error line,
 * the cancel and use buttons, and a group for naming and creating a machine with an error line of
 * its own. List contents, busy state and errors come in through separate show methods, and none of
 * the first two clears the errors. Whenever the list's controls are replaced, the Tab order is
 * joined up again.
 */
#include "machine_picker.h"

#include "machine_list.h"
#include "machines.h"
#include "ui/widgets/grouped_list.h"
#include "ui/widgets/markup.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace nv::ui {

namespace {

void showError(QLabel* line, const QString& text) {
    line->setText(text);
    line->show();
}

// Starts hidden and takes no space in the layout until showError gives it a text. The text can be
// selected with the mouse, so a message can be copied.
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

MachinePicker::MachinePicker(PickerActions actions, const std::optional<QString>& inUse, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions)) {
    setClasses(this, QStringLiteral("settings"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(14);

    m_list = new MachineList(MachineList::Look::Cells);
    m_list->setObjectName(QStringLiteral("machines"));
    m_list->setAccessibleName(QStringLiteral("Machines"));
    // Set before there are rows: the list remembers the id and marks the row when it draws it.
    m_list->setInUse(inUse);
    auto* machines = groupSection(QStringLiteral("Machines"), m_list);
    m_listError = errorLine(QStringLiteral("machines-error"));
    static_cast<QBoxLayout*>(machines->layout())->addWidget(m_listError);
    box->addWidget(machines);

    auto* buttons = new QWidget;
    setClasses(buttons, QStringLiteral("picker-actions"));
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_cancel = button(QStringLiteral("cancel"), QStringLiteral("Cancel"), QStringLiteral("secondary"));
    m_use = button(QStringLiteral("use"), QStringLiteral("Use machine"));
    // Nothing is chosen yet. From here on showProgress decides whether the button can be used.
    m_use->setEnabled(false);
    row->addWidget(m_cancel, 1);
    row->addWidget(m_use, 1);
    box->addWidget(buttons);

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
    // Shows both layers at once: `visual` draws the cell's caption, value and chevron, while the
    // combo box over it takes the mouse and keyboard.
    stack->setStackingMode(QStackedLayout::StackAll);
    auto* visual = new QWidget;
    auto* vrow = new QHBoxLayout(visual);
    vrow->setContentsMargins(14, 0, 14, 0);
    vrow->addWidget(label(QStringLiteral("Format"), QStringLiteral("cell-label")), 1);
    // Given the first format by hand, because the combo box selects that item in addItems, before
    // the connection that copies later changes into this label. The list of formats must not be
    // empty.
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
    // In StackAll mode the current widget is the one raised to the top. With `visual` in front,
    // clicks would not land on the combo box.
    stack->setCurrentWidget(m_newFormat);
    ringWhileFocused(formatCell, m_newFormat);
    cells->addWidget(formatCell);
    connect(m_newFormat, &QComboBox::currentTextChanged, formatValue, &QLabel::setText);

    m_create = new CellButton(QStringLiteral("create"), QStringLiteral("Create & use"),
                              QStringLiteral("cell cell-action"));
    cells->addWidget(m_create);
    updateSeparators(group);
    m_createError = errorLine(QStringLiteral("create-error"));
    static_cast<QBoxLayout*>(create->layout())->addWidget(m_createError);
    box->addWidget(create);
    box->addStretch(1);

    // These handlers look the callback up in m_actions at the time of the click, so the callbacks
    // have to be set whenever the button can be pressed: calling an empty std::function throws.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_actions.cancel(); });
    connect(m_use, &QPushButton::clicked, this, [this] { m_actions.use(); });
    connect(m_create, &QPushButton::clicked, this, [this] { m_actions.create(); });
    // The user's choice only: the selection made while a list is drawn must keep its error lines.
    connect(m_list, &MachineList::chosenByUser, this, [this] { m_actions.chosenByUser(); });
    m_list->showLoading();
}

// Clears both lines together, so a new attempt in one half of the picker does not leave an old
// message standing in the other.
void MachinePicker::hideErrors() {
    m_listError->hide();
    m_createError->hide();
}

void MachinePicker::showListError(const QString& text) {
    showError(m_listError, text);
}

void MachinePicker::showCreateError(const QString& text) {
    showError(m_createError, text);
}

QString MachinePicker::newName() const {
    return m_newName->text().trimmed();
}

QString MachinePicker::newFormat() const {
    return m_newFormat->currentText();
}

void MachinePicker::clearNewName() {
    m_newName->clear();
}

void MachinePicker::focusNewName() {
    m_newName->setFocus();
}

void MachinePicker::showLoading() {
    m_list->showLoading();
}

// Makes a new button each time, which the list takes over and discards with its next change of
// state. A retry that shows the loading line drops the button during its own click; this works
// because the list deletes it later, not at once.
void MachinePicker::showRetry() {
    auto* retry = new CellButton(QStringLiteral("retry"), QStringLiteral("Try again"),
                                 QStringLiteral("cell cell-action"));
    connect(retry, &QPushButton::clicked, this, [this] {
        m_listError->hide();
        m_actions.retry();
    });
    m_list->showInstead(retry);
    keepTabOrder();
}

void MachinePicker::showMachines(std::vector<engine::Machine> machines, const QString& chosen) {
    m_list->setMachines(std::move(machines));
    // Comes after setMachines, as it needs the rows. It overrides the choice the list carried
    // over: with B still checked and A passed in, A ends up chosen, and an id that is not listed
    // leaves none.
    m_list->choose(chosen);
    keepTabOrder();
}

// Sets the state of all the action controls from one snapshot, so nothing carries over from the
// call before. During a switch from the list, `idle` and `canUse` are false and `switching` is
// true: the rows and the three buttons are disabled, and the use button reads "Switching…". The
// name and format fields stay editable. Call it after showMachines as well, since new rows start
// enabled.
void MachinePicker::showProgress(const PickerProgress& progress) {
    m_use->setEnabled(progress.canUse);
    m_create->setEnabled(progress.idle);
    m_cancel->setEnabled(!progress.switching);
    m_list->setChoosable(progress.idle);
    m_use->setText(progress.useBusy ? QStringLiteral("Switching…") : QStringLiteral("Use machine"));
    m_create->setLabel(progress.createBusy ? QStringLiteral("Creating…") : QStringLiteral("Create & use"));
}

// The rows are drawn after the controls below them: Tab still goes through them first.
void MachinePicker::keepTabOrder() {
    // setTabOrder links two widgets at a time, so the chain is made pair by pair. It has to be
    // rebuilt after the list changes, because new radios or a retry button would otherwise come
    // last.
    QList<QWidget*> order = m_list->controls();
    order << m_cancel << m_use << m_newName << m_newFormat << m_create;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace nv::ui
