/*
 * Lets the user bind this computer to a machine, with cards that are shown or hidden in place.
 * load() fills the list or, after a failure, puts up the unreachable card and sets a timer that
 * loads again. Both buttons end in runBinding(), which turns the result of bindAndSave() or
 * createAndSave() into a value; bindChosen() and createAndBind() show it as an error or pass it to
 * the callbacks in m_ctx. m_busy lets one binding run at a time, and m_ctx.isCurrent() is asked
 * before an answer may change the screen.
 */
#include "machine_step.h"

#include "async/attempt.h"
#include "engine/config_changes.h"
#include "engine/errors.h"
#include "log/categories.h"
#include "machine_list.h"
#include "machines.h"
#include "ui/widgets/markup.h"

#include <QComboBox>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace nv::ui {

namespace {

const QString kHeading = QStringLiteral("Step 2 of 3 — which machine is this computer at?");
// Carries no question, since the list and the create card are hidden while it shows.
const QString kHeadingUnreachable = QStringLiteral("Step 2 of 3");

QLabel* errorLine(const QString& id, const QString& text = {}) {
    auto* e = label(text, QStringLiteral("error"));
    e->setObjectName(id);
    e->setWordWrap(true);
    return e;
}

} // namespace

MachineStep::MachineStep(MachineStepContext context, async::Clock& clock)
    : m_ctx(std::move(context))
    , m_clock(clock) {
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
    // Hidden until load() has found at least one machine: with an empty list there is nothing to
    // continue with, only a machine to create.
    m_go->hide();
    listBox->addWidget(m_go);
    box->addWidget(m_listCard);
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
    u->addWidget(
        errorLine(QStringLiteral("unreachable"), QStringLiteral("Server unreachable — will retry.")));
    m_unreachable->hide();
    box->addWidget(m_unreachable);
    box->addStretch(1);

    connect(m_go, &QPushButton::clicked, this, [this] {
        if (const auto chosen = m_list->chosen())
            m_tasks.start(bindChosen(*chosen));
    });
    connect(m_create, &QPushButton::clicked, this, [this] { m_tasks.start(createAndBind()); });
    // The step's calls end with the step: an answer for a step no longer shown changes nothing.
    m_ctx.saveConfig = m_tasks.guard(std::move(m_ctx.saveConfig));
    m_list->showLoading();
    // Links the fixed fields now; load() calls it again once the list has its rows.
    keepTabOrder();
    m_tasks.start(load());
}

MachineStep::~MachineStep() {
    // The retry callback captures this, so a waiting timer must not outlive the step.
    m_clock.cancel(m_retry);
}

QCoro::Task<void> MachineStep::load() {
    auto listing = machineListing(m_tasks.guard(m_ctx.machines->listMachines(m_ctx.cfg)));
    MachineListing listed = co_await std::move(listing);
    const bool unauthorized = listed.unauthorized;
    const bool failed = listed.failed;
    // The screen or the configuration may have changed during the wait; then neither the
    // unauthorized callback nor a retry may start from here.
    if (!m_ctx.isCurrent())
        co_return;
    if (unauthorized) {
        m_ctx.onUnauthorized();
        co_return;
    }
    if (failed) {
        showUnreachable(true);
        // Tried again only while this step is still the one shown for the same configuration; the
        // step loads again as when it was entered.
        m_retry = m_clock.after(kRetryMs, [this] {
            m_retry = 0;
            if (!m_ctx.isCurrent())
                return;
            showUnreachable(false);
            m_tasks.start(load());
        });
        co_return;
    }
    m_list->setMachines(std::move(listed.machines));
    m_go->setVisible(!m_list->machines().empty());
    showUnreachable(false);
    keepTabOrder();
}

// Shows either the unreachable card or the list and create cards, never both. An error line hidden
// here stays hidden when the cards return, until showError() is called again.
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
    QList<QWidget*> order = m_list->controls();
    order << m_go << m_name << m_format << m_create;
    // Each widget is linked to the one before it: with two controls in the list the chain has six
    // widgets and five links.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// Binds at the cloud first and saves second, so when binding throws the saved configuration is
// left as it was. The machine is taken by value because it is read again after the first wait.
QCoro::Task<void> MachineStep::bindAndSave(engine::Machine machine) {
    auto binding = m_tasks.guard(m_ctx.machines->bindMachine(m_ctx.cfg, machine.id));
    co_await std::move(binding);
    auto saving = m_ctx.saveConfig(engine::machineBound(machine));
    co_await std::move(saving);
}

QCoro::Task<void> MachineStep::createAndSave(QString name, QString format) {
    auto creating =
        m_tasks.guard(m_ctx.machines->createMachine(m_ctx.cfg, std::move(name), std::move(format)));
    // Binding needs the id that comes back with the created machine, so it cannot start earlier.
    const engine::Machine created = co_await std::move(creating);
    auto binding = bindAndSave(created);
    co_await std::move(binding);
}

// Runs a binding of the step, one at a time; its outcome counts only while the step is current.
QCoro::Task<std::optional<MachineStep::Outcome>> MachineStep::runBinding(QCoro::Task<void> binding,
                                                                         QString failure) {
    m_busy = true;
    m_error->hide();
    // A thrown error comes back as bound.failure, so the lines below run after a failure too and
    // m_busy is cleared. An exception passing through here would leave both buttons without
    // effect.
    auto attempting = async::attempt(std::move(binding));
    const async::Attempt<void> bound = co_await std::move(attempting);
    Outcome outcome = Outcome::Bound;
    // Asked first, because an unauthorized answer is a failure as well and would otherwise end as
    // Failed.
    if (engine::isUnauthorized(bound.failure)) {
        outcome = Outcome::Unauthorized;
    } else if (bound.failure) {
        qCWarning(logging::lcUi).noquote() << failure << engine::errorText(bound.failure);
        outcome = Outcome::Failed;
    }
    m_busy = false;
    if (!m_ctx.isCurrent())
        co_return std::nullopt;
    co_return outcome;
}

QCoro::Task<void> MachineStep::bindChosen(engine::Machine machine) {
    // Tested before bindAndSave() is called, since a QCoro task starts running at the call and not
    // at its co_await.
    if (m_busy)
        co_return;
    auto running = runBinding(bindAndSave(std::move(machine)), QStringLiteral("machine choice not saved:"));
    const std::optional<Outcome> outcome = co_await std::move(running);
    // An empty outcome equals none of the three values, so a step no longer shown ends here
    // without a message or a callback.
    if (outcome == Outcome::Unauthorized) {
        showError(QStringLiteral("Device unpaired — start over."));
        m_ctx.onUnauthorized();
    } else if (outcome == Outcome::Failed) {
        showError(QStringLiteral("Could not save."));
    } else if (outcome == Outcome::Bound) {
        m_ctx.onBound();
    }
}

QCoro::Task<void> MachineStep::createAndBind() {
    if (m_busy)
        co_return;
    // A name of spaces only becomes empty and is refused before any request is made; "  Left 2 "
    // is sent as "Left 2".
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        showError(QStringLiteral("Enter a machine name."));
        m_name->setFocus();
        co_return;
    }
    // Name and format are read once, at the press; edits made while the call runs do not reach it.
    auto running =
        runBinding(createAndSave(name, m_format->currentText()), QStringLiteral("machine not created:"));
    const std::optional<Outcome> outcome = co_await std::move(running);
    if (outcome == Outcome::Unauthorized)
        m_ctx.onUnauthorized();
    else if (outcome == Outcome::Failed)
        showError(QStringLiteral("Could not create machine."));
    else if (outcome == Outcome::Bound)
        m_ctx.onBound();
}

} // namespace nv::ui
