/*
 * Draws a list of machines as rows with radio buttons and keeps one exclusive choice among them.
 * setMachines matches the new machines to the present rows by id, reuses those widgets, makes the
 * missing ones and discards the rest; relayout then puts the widgets in order. The radios
 * themselves hold the choice, so it survives a reload together with its row. A note or a
 * replacement widget takes the place of the rows when there is nothing to list, and the next
 * change of state drops it.
 */
#include "machine_list.h"

#include "ui/widgets/grouped_list.h"
#include "ui/widgets/markup.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace nv::ui {

// Plain pointers into the widget tree: the list's QWidget tree owns the widgets, so a Row can be
// copied, and letting one go deletes nothing. clearRows is what takes the widgets away. In the
// Radios look `name` stays null.
struct MachineList::Row {
    engine::Machine machine;
    QWidget* widget = nullptr;
    QRadioButton* radio = nullptr;
    QLabel* name = nullptr; // the cells' name; the rows' name is the radio's text
    QLabel* format = nullptr;
};

namespace {

// Out of the list at once, deleted once the event that may have come from it is done.
void discard(QWidget* widget) {
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void setText(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

} // namespace

MachineList::MachineList(Look look, QWidget* parent)
    : QFrame(parent)
    , m_look(look)
    , m_group(new QButtonGroup(this)) {
    m_group->setObjectName(QStringLiteral("machine"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(look == Look::Radios ? 6 : 0);
    if (look == Look::Cells)
        setClasses(this, QStringLiteral("group machine-list"));
    connect(m_group, &QButtonGroup::buttonClicked, this, &MachineList::chosenByUser);
}

// Defined here because destroying the vector of rows needs Row complete, and the header merely
// declares it.
MachineList::~MachineList() = default;

void MachineList::showLoading() {
    if (m_listed)
        return;
    dropPlaceholders();
    setNote(m_look == Look::Radios ? QStringLiteral("Loading machines…") : QStringLiteral("Loading…"));
}

// Clears m_listed too, so that the next showLoading replaces `instead` with the loading line
// rather than returning early.
void MachineList::showInstead(QWidget* instead) {
    clearRows();
    m_machines.clear();
    m_listed = false;
    dropPlaceholders();
    m_instead = instead;
    layout()->addWidget(instead);
    relayout();
}

// With rows A and B shown and B, C coming in, B's row moves over with its radio still checked or
// not, C gets a new row, and A stays behind in m_rows for clearRows to discard.
void MachineList::setMachines(std::vector<engine::Machine> machines) {
    dropPlaceholders();
    std::vector<Row> rows;
    rows.reserve(machines.size());
    for (const auto& m : machines) {
        auto kept =
            std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.machine.id == m.id; });
        if (kept != m_rows.end()) {
            rows.push_back(*kept);
            // Taken out of the old rows once copied, so clearRows below does not discard its
            // widgets, and an id listed twice gets a second row instead of sharing this one.
            // `kept` is invalid from here on.
            m_rows.erase(kept);
            rows.back().machine = m;
        } else {
            rows.push_back(makeRow(m));
        }
        drawRow(rows.back());
    }
    // What is left was not listed again.
    clearRows();
    m_rows = std::move(rows);
    m_machines = std::move(machines);
    m_listed = true;
    if (m_machines.empty())
        setNote(m_look == Look::Radios
                    ? QStringLiteral("No machines yet — add one below, or in Nordvane Cloud → Machines.")
                    : QStringLiteral("No machines yet"));
    relayout();
}

// Builds the widgets without machine texts, which drawRow fills in. The row is already a child of
// the list but not in its layout; relayout inserts and shows it.
MachineList::Row MachineList::makeRow(const engine::Machine& machine) {
    Row row;
    row.machine = machine;
    row.widget = new QWidget(this);
    row.widget->setAttribute(Qt::WA_StyledBackground);
    auto* box = new QHBoxLayout(row.widget);
    row.radio = new QRadioButton;
    if (m_look == Look::Radios) {
        // The bordered row holds the format too; a click anywhere on it chooses the machine.
        setClasses(row.widget, QStringLiteral("radio"));
        box->setContentsMargins(8, 8, 8, 8);
        box->setSpacing(8);
        box->addWidget(row.radio, 1);
        row.format = label({}, QStringLiteral("hint"));
        box->addWidget(row.format);
    } else {
        setClasses(row.widget, QStringLiteral("cell"));
        row.widget->setMinimumHeight(44);
        box->setContentsMargins(14, 10, 14, 10);
        box->setSpacing(10);
        row.name = label({}, QStringLiteral("cell-label"));
        row.name->setWordWrap(true);
        box->addWidget(row.name, 1);
        row.format = label({}, QStringLiteral("cell-value"));
        box->addWidget(row.format);
        setClasses(row.radio, QStringLiteral("check"));
        box->addWidget(row.radio);
    }
    ringWhileFocused(row.widget, row.radio);
    // The radios sit in different parent widgets, where Qt's own auto-exclusivity does not reach
    // across; the group is what keeps them to one choice.
    m_group->addButton(row.radio);
    clickWithRow(row.widget, row.radio);
    return row;
}

// Called for new and kept rows alike, and again when the bound machine changes, so it must set
// whatever depends on the machine or on m_inUse. With "PES" as the format the Radios look shows
// "(PES)", and the Cells look "PES · In use" for the bound machine. An unset m_inUse equals no id.
void MachineList::drawRow(Row& row) {
    const engine::Machine& m = row.machine;
    if (m_look == Look::Radios) {
        // "&&" shows one "&"; a single one would be taken as a shortcut and vanish.
        const QString text = QString(m.name).replace(u'&', QStringLiteral("&&"));
        if (row.radio->text() != text)
            row.radio->setText(text);
        setText(row.format, QStringLiteral("(") + m.format + u')');
    } else {
        setText(row.name, m.name);
        setText(row.format, m.id == m_inUse ? m.format + QStringLiteral(" · In use") : m.format);
        if (row.radio->accessibleName() != m.name)
            row.radio->setAccessibleName(m.name);
    }
}

void MachineList::clearRows() {
    for (Row& row : m_rows) {
        // Leaves the group first: the deletion is deferred, and until then the group could still
        // report this radio as its checked button.
        m_group->removeButton(row.radio);
        discard(row.widget);
    }
    m_rows.clear();
}

void MachineList::setNote(const QString& text) {
    if (!m_note) {
        m_note = m_look == Look::Radios ? label({}, QStringLiteral("muted"))
                                        : label({}, QStringLiteral("cell-label muted"));
        m_note->setWordWrap(true);
        if (m_look == Look::Cells) {
            m_note->setMinimumHeight(44);
            m_note->setContentsMargins(14, 0, 14, 0);
        }
        layout()->addWidget(m_note);
    }
    setText(m_note, text);
}

void MachineList::dropPlaceholders() {
    discard(m_note);
    // Reset by hand, since a QPointer turns null when the widget is destroyed, and that happens
    // later. Otherwise setNote would write into the discarded label.
    m_note = nullptr;
    discard(m_instead);
    m_instead = nullptr;
}

// Works from the top, so the rows before `at` are already in place. Going from A, B to B, A, B is
// found at 1 and moved to 0, which leaves A at 1, untouched. A new row has index -1 and is
// therefore inserted.
void MachineList::relayout() {
    auto* box = static_cast<QBoxLayout*>(layout());
    int at = 0;
    for (const Row& row : m_rows) {
        if (box->indexOf(row.widget) != at) {
            box->removeWidget(row.widget);
            box->insertWidget(at, row.widget);
            // Shown with the list now, not at the next turn of the event loop.
            row.widget->show();
        }
        ++at;
    }
    for (std::size_t i = 1; i < m_rows.size(); ++i)
        QWidget::setTabOrder(m_rows[i - 1].radio, m_rows[i].radio);
    if (m_look == Look::Cells)
        updateSeparators(this);
}

const MachineList::Row* MachineList::rowFor(const QString& id) const {
    for (const Row& row : m_rows)
        if (row.machine.id == id)
            return &row;
    return nullptr;
}

void MachineList::setInUse(const std::optional<QString>& id) {
    m_inUse = id;
    for (Row& row : m_rows)
        drawRow(row);
}

void MachineList::choose(const QString& id) {
    if (const Row* row = rowFor(id)) {
        row->radio->setChecked(true);
        return;
    }
    if (QAbstractButton* checked = m_group->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for that one call.
        m_group->setExclusive(false);
        checked->setChecked(false);
        m_group->setExclusive(true);
    }
}

std::optional<engine::Machine> MachineList::chosen() const {
    for (const Row& row : m_rows)
        if (row.radio->isChecked())
            return row.machine;
    return std::nullopt;
}

// Reaches the rows that exist now. Rows made by a later setMachines start enabled, so call this
// again after it.
void MachineList::setChoosable(bool choosable) {
    for (const Row& row : m_rows)
        row.radio->setEnabled(choosable);
}

QAbstractButton* MachineList::choiceFor(const QString& id) const {
    const Row* row = rowFor(id);
    return row ? row->radio : nullptr;
}

QList<QWidget*> MachineList::controls() const {
    QList<QWidget*> out;
    for (const Row& row : m_rows)
        out << row.radio;
    // A replacement such as a retry button takes part in the Tab order; one that does not accept
    // Tab focus is left out, as is the note.
    if (m_instead && (m_instead->focusPolicy() & Qt::TabFocus))
        out << m_instead.data();
    return out;
}

} // namespace nv::ui
