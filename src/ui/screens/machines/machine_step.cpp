/*
 * Builds the widgets of the machine step and switches between the list with its create form and
 * the card for an unreachable cloud by hiding and showing them. The constructor wires both buttons
 * to the callbacks it is given and ends in the loading state. From then on the owner drives the
 * step through its show methods and reads the new machine's name and format back from the fields.
 * No method here clears those fields. Each change of the list's rows is followed by a new tab
 * order.
 */
#include "machine_step.h"

#include "machine_list.h"
#include "machines.h"
#include "ui/widgets/markup.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace nv::ui {

namespace {

const QString kHeading = QStringLiteral("Step 2 of 3 — which machine is this computer at?");
const QString kHeadingUnreachable = QStringLiteral("Step 2 of 3");

// The object name tells the step's two error lines apart, since both have the same class.
QLabel* errorLine(const QString& id, const QString& text = {}) {
    auto* e = label(text, QStringLiteral("error"));
    e->setObjectName(id);
    e->setWordWrap(true);
    return e;
}

} // namespace

MachineStep::MachineStep(std::function<void(engine::Machine)> choose, std::function<void()> create,
                         QWidget* parent)
    : QWidget(parent) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(heading(kHeading, &m_sub));

    QBoxLayout* listBox = nullptr;
    m_listCard = card(&listBox, QStringLiteral("list"));
    m_list = new MachineList(MachineList::Look::Radios);
    m_list->setObjectName(QStringLiteral("machines"));
    listBox->addWidget(m_list);
    m_go = button(QStringLiteral("go"), QStringLiteral("Continue"));
    // There is nothing to continue with yet; showMachines shows the button once the list has a
    // machine.
    m_go->hide();
    listBox->addWidget(m_go);
    box->addWidget(m_listCard);
    // A widget rather than layout spacing, so that showUnreachable can hide it along with the
    // cards.
    m_gap = spacer(12);
    box->addWidget(m_gap);

    QBoxLayout* c = nullptr;
    m_createCard = card(&c);
    auto* caption = label(QStringLiteral("New machine"), QStringLiteral("section"));
    QFont capFont = caption->font();
    capFont.setCapitalization(QFont::AllUppercase);
    caption->setFont(capFont);
    c->addWidget(caption);
    c->addWidget(label(QStringLiteral("Name"), QStringLiteral("field-label")));
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("new-name"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    setClasses(m_name, QStringLiteral("name"));
    m_name->setPlaceholderText(QStringLiteral("Brother PR680W"));
    c->addWidget(m_name);
    c->addSpacing(10);
    c->addWidget(label(QStringLiteral("Format"), QStringLiteral("field-label")));
    m_format = new QComboBox;
    m_format->setObjectName(QStringLiteral("new-format"));
    m_format->setAccessibleName(QStringLiteral("Format"));
    m_format->addItems(kMachineFormats);
    c->addWidget(m_format);
    // "&&" shows one "&" on a button.
    m_create = button(QStringLiteral("create"), QStringLiteral("Create && connect"));
    c->addSpacing(10);
    c->addWidget(m_create);
    box->addWidget(m_createCard);
    m_error = errorLine(QStringLiteral("error"));
    m_error->hide();
    box->addWidget(m_error);

    QBoxLayout* u = nullptr;
    m_unreachable = card(&u);
    u->addWidget(errorLine(QStringLiteral("unreachable"), core::kMachinesUnreachableText));
    m_unreachable->hide();
    box->addWidget(m_unreachable);
    box->addStretch(1);

    // With no row chosen, the click does nothing.
    connect(m_go, &QPushButton::clicked, this, [this, choose = std::move(choose)] {
        if (const auto chosen = m_list->chosen())
            choose(*chosen);
    });
    connect(m_create, &QPushButton::clicked, this, std::move(create));
    // Comes last because the tab order runs through the button and fields made above.
    showLoading();
}

void MachineStep::showLoading() {
    m_list->showLoading();
    keepTabOrder();
}

void MachineStep::showMachines(std::vector<engine::Machine> machines) {
    m_list->setMachines(std::move(machines));
    // Asks the list, because the argument has been moved from. With no machines, only the create
    // form is left to use.
    m_go->setVisible(!m_list->machines().empty());
    showUnreachable(false);
    keepTabOrder();
}

QString MachineStep::newName() const {
    return m_name->text().trimmed();
}

QString MachineStep::newFormat() const {
    return m_format->currentText();
}

void MachineStep::focusName() {
    m_name->setFocus();
}

void MachineStep::hideError() {
    m_error->hide();
}

// The heading drops its question while there is no list to answer it from. The error line lies
// outside the cards, so it has to be hidden separately; switching back does not bring it up again.
void MachineStep::showUnreachable(bool unreachable) {
    m_sub->setText(unreachable ? kHeadingUnreachable : kHeading);
    m_listCard->setVisible(!unreachable);
    m_gap->setVisible(!unreachable);
    m_createCard->setVisible(!unreachable);
    m_unreachable->setVisible(unreachable);
    if (unreachable)
        m_error->hide();
}

void MachineStep::showError(const QString& text) {
    m_error->setText(text);
    m_error->show();
}

// The list's rows come after the fields below them: Tab still reaches them first.
void MachineStep::keepTabOrder() {
    // Collected anew on each call, as the rows change with the list. Each widget is linked to the
    // one before it, so two controls A and B give A, B, Continue, name, format, create.
    QList<QWidget*> order = m_list->controls();
    order << m_go << m_name << m_format << m_create;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace nv::ui
