// The three onboarding steps of the app controller: pair, choose the machine, choose the folder.
#include "app_controller.h"

#include "config_updates.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "grouped_list.h"
#include "log/categories.h"
#include "machines.h"
#include "markup.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QVBoxLayout>

namespace nv::ui {

using engine::ConfigPtr;

namespace {

constexpr qint64 kMachineListRetryMs = 5000;
// As often as the sync loop tries again after a failure at its longest back-off.
constexpr qint64 kLoadRetryMs = 30000;

QWidget* column() {
    auto* w = new QWidget;
    auto* box = new QVBoxLayout(w);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    return w;
}

QLabel* fieldLabel(const QString& text) {
    return label(text, QStringLiteral("field-label"));
}

QLabel* errorLine(const QString& text) {
    auto* e = label(text, QStringLiteral("error"));
    e->setObjectName(QStringLiteral("error"));
    e->setWordWrap(true);
    return e;
}

engine::ConfigUpdates machineUpdates(const engine::Machine& m) {
    return updates(set(QStringLiteral("machineId"), m.id), set(QStringLiteral("machineName"), m.name),
                   set(QStringLiteral("machineFormat"), m.format));
}

} // namespace

void AppController::showLoadError(const QString& error) {
    if (m_screen != Screen::Status)
        return;
    QWidget* page = column();
    auto* box = static_cast<QVBoxLayout*>(page->layout());
    QBoxLayout* c = nullptr;
    box->addWidget(card(&c));
    c->addWidget(errorLine(error));
    c->addSpacing(10);
    auto* sync = button(QStringLiteral("sync"), QStringLiteral("Sync now"), QStringLiteral("secondary"));
    c->addWidget(sync);
    box->addStretch(1);
    connect(sync, &QPushButton::clicked, this, [this] { startRoute(); });
    setContent(page);
    m_loadRetry = m_services.clock.after(kLoadRetryMs, [this] {
        m_loadRetry = 0;
        startRoute();
    });
}

void AppController::showPairStep(const QString& error) {
    if (m_screen != Screen::Status)
        return;
    QWidget* page = column();
    auto* box = static_cast<QVBoxLayout*>(page->layout());
    box->addWidget(heading(QStringLiteral("Step 1 of 3 — pair with your workshop")));
    QBoxLayout* c = nullptr;
    box->addWidget(card(&c));
    c->addWidget(fieldLabel(QStringLiteral("Pairing code")));
    auto* code = new QLineEdit;
    code->setObjectName(QStringLiteral("code"));
    code->setMaxLength(8);
    code->setPlaceholderText(QStringLiteral("KXRT4821"));
    QFont font = code->font();
    font.setCapitalization(QFont::AllUppercase);
    code->setFont(font);
    setLetterSpacingEm(code, 0.2, 16);
    c->addWidget(code);
    auto* go = button(QStringLiteral("go"), QStringLiteral("Pair"));
    c->addSpacing(10);
    c->addWidget(go);
    if (!error.isEmpty())
        c->addWidget(errorLine(error));
    c->addSpacing(10);
    auto* hint =
        label(QStringLiteral("Get the code in Nordvane Cloud → Machines → “Nordvane Box & other devices”."),
              QStringLiteral("hint"));
    hint->setWordWrap(true);
    c->addWidget(hint);
    box->addStretch(1);
    connect(go, &QPushButton::clicked, this, [this, code] { m_tasks.start(pair(code->text())); });
    connect(code, &QLineEdit::returnPressed, go, &QPushButton::click);
    setContent(page);
    code->setFocus();
}

QCoro::Task<void> AppController::pair(QString code) {
    QString message;
    bool codeRefused = false;
    try {
        auto pairing = m_tasks.guard(m_services.bridge.pair(config(), code));
        const QString token = co_await std::move(pairing);
        const QString pairedAt =
            QDateTime::fromMSecsSinceEpoch(m_services.clock.now(), Qt::UTC).toString(Qt::ISODateWithMs);
        engine::ConfigUpdates changes =
            updates(set(QStringLiteral("deviceToken"), token), set(QStringLiteral("pairedAt"), pairedAt));
        auto saving = m_tasks.guard(m_services.store.saveConfig(std::move(changes)));
        co_await std::move(saving);
        qCInfo(logging::lcUi) << "paired";
        if (m_services.desktop)
            m_services.desktop->setOpensAtLogIn(true);
        co_await route();
        co_return;
    } catch (const std::exception& e) {
        message = engine::errorText(e);
        // The service answers 400 to a code it does not accept.
        codeRefused = engine::httpStatus(std::current_exception()) == 400;
        qCWarning(logging::lcUi).noquote() << "pairing failed:" << message;
    }
    showPairStep(codeRefused ? QStringLiteral("Code not valid — generate a fresh one and try again.")
                             : QStringLiteral("Pairing failed — ") + message);
}

void AppController::showMachineStep(const QString& error) {
    if (m_screen != Screen::Status)
        return;
    QWidget* page = column();
    auto* box = static_cast<QVBoxLayout*>(page->layout());
    box->addWidget(heading(QStringLiteral("Step 2 of 3 — which machine is this computer at?")));
    QBoxLayout* listBox = nullptr;
    box->addWidget(card(&listBox, QStringLiteral("list")));
    listBox->addWidget(label(QStringLiteral("Loading machines…"), QStringLiteral("muted")));
    box->addSpacing(12);

    QBoxLayout* c = nullptr;
    box->addWidget(card(&c));
    auto* caption = label(QStringLiteral("New machine"), QStringLiteral("section"));
    QFont capFont = caption->font();
    capFont.setCapitalization(QFont::AllUppercase);
    caption->setFont(capFont);
    c->addWidget(caption);
    c->addWidget(fieldLabel(QStringLiteral("Name")));
    auto* name = new QLineEdit;
    name->setObjectName(QStringLiteral("new-name"));
    setClasses(name, QStringLiteral("name"));
    name->setPlaceholderText(QStringLiteral("Brother PR680W"));
    c->addWidget(name);
    c->addSpacing(10);
    c->addWidget(fieldLabel(QStringLiteral("Format")));
    auto* format = new QComboBox;
    format->setObjectName(QStringLiteral("new-format"));
    format->addItems(kMachineFormats);
    c->addWidget(format);
    // "&&" shows one "&" on a button.
    auto* create = button(QStringLiteral("create"), QStringLiteral("Create && connect"));
    c->addSpacing(10);
    c->addWidget(create);
    if (!error.isEmpty())
        box->addWidget(errorLine(error));
    box->addStretch(1);
    connect(create, &QPushButton::clicked, this, [this, name, format] {
        m_tasks.start(createAndBind(name->text().trimmed(), format->currentText()));
    });
    setContent(page);
    m_tasks.start(loadMachineList(config()));
}

QCoro::Task<void> AppController::loadMachineList(ConfigPtr drawnFor) {
    QJsonValue answer;
    bool unauthorized = false;
    bool failed = false;
    try {
        auto listing = m_tasks.guard(m_services.bridge.listMachines(drawnFor));
        answer = co_await std::move(listing);
    } catch (const engine::UnauthorizedError&) {
        unauthorized = true;
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        failed = true;
    }
    if (config() != drawnFor)
        co_return;
    if (unauthorized) {
        co_await clearPairingAndRoute();
        co_return;
    }
    if (m_screen != Screen::Status)
        co_return;
    if (failed)
        showMachineListUnreachable(drawnFor);
    else
        fillMachineList(answer);
}

void AppController::showMachineListUnreachable(const ConfigPtr& drawnFor) {
    QWidget* page = column();
    auto* box = static_cast<QVBoxLayout*>(page->layout());
    box->addWidget(heading(QStringLiteral("Step 2 of 3")));
    QBoxLayout* c = nullptr;
    box->addWidget(card(&c));
    c->addWidget(errorLine(QStringLiteral("Server unreachable — will retry.")));
    box->addStretch(1);
    setContent(page);
    // Retries only while the same configuration is still waiting for its machine: a retry that fires
    // after the user moved on (or was unpaired) must not draw over another step.
    m_services.clock.after(kMachineListRetryMs, [this, drawnFor, alive = m_tasks.token()] {
        if (alive && config() == drawnFor)
            showMachineStep();
    });
}

void AppController::fillMachineList(const QJsonValue& answer) {
    auto* list = m_app->findChild<QFrame*>(QStringLiteral("list"));
    if (!list)
        return;
    QLayout* listBox = list->layout();
    while (QLayoutItem* item = listBox->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::vector<engine::Machine> machines;
    for (const QJsonValue& v : answer.toArray())
        if (auto m = machineFrom(v))
            machines.push_back(*m);
    if (machines.empty()) {
        auto* empty =
            label(QStringLiteral("No machines yet — add one below, or in Nordvane Cloud → Machines."),
                  QStringLiteral("muted"));
        empty->setWordWrap(true);
        listBox->addWidget(empty);
        return;
    }
    auto* group = new QButtonGroup(list);
    group->setObjectName(QStringLiteral("m"));
    for (const auto& m : machines) {
        // The bordered row holds the format too; a click anywhere on it chooses the machine.
        auto* rowWidget = new QWidget;
        setClasses(rowWidget, QStringLiteral("radio"));
        rowWidget->setAttribute(Qt::WA_StyledBackground);
        auto* rbox = new QHBoxLayout(rowWidget);
        rbox->setContentsMargins(8, 8, 8, 8);
        rbox->setSpacing(8);
        auto* radio = new QRadioButton;
        // "&&" shows one "&"; a single one would be taken as a shortcut and vanish.
        radio->setText(QString(m.name).replace(u'&', QStringLiteral("&&")));
        radio->setProperty("value", m.id);
        radio->setProperty("machineName", m.name);
        radio->setProperty("machineFormat", m.format);
        group->addButton(radio);
        rbox->addWidget(radio, 1);
        rbox->addWidget(label(QStringLiteral("(") + m.format + u')', QStringLiteral("hint")));
        clickWithRow(rowWidget, radio);
        listBox->addWidget(rowWidget);
    }
    auto* go = button(QStringLiteral("go"), QStringLiteral("Continue"));
    listBox->addWidget(go);
    connect(go, &QPushButton::clicked, this, [this, group] {
        QAbstractButton* chosen = group->checkedButton();
        if (!chosen)
            return;
        m_tasks.start(bindChosen(engine::Machine{chosen->property("value").toString(),
                                                 chosen->property("machineName").toString(),
                                                 chosen->property("machineFormat").toString()}));
    });
}

QCoro::Task<void> AppController::bindChosen(engine::Machine machine) {
    try {
        auto binding = m_tasks.guard(m_services.bridge.bindMachine(config(), machine.id));
        co_await std::move(binding);
        engine::ConfigUpdates changes = machineUpdates(machine);
        auto saving = m_tasks.guard(m_services.store.saveConfig(std::move(changes)));
        co_await std::move(saving);
    } catch (const engine::UnauthorizedError&) {
        showMachineStep(QStringLiteral("Device unpaired — start over."));
        m_tasks.start(clearPairingAndRoute());
        co_return;
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        qCWarning(logging::lcUi).noquote()
            << "machine choice not saved:" << engine::errorText(std::current_exception());
        showMachineStep(QStringLiteral("Could not save."));
        co_return;
    }
    co_await route();
}

QCoro::Task<void> AppController::createAndBind(QString name, QString format) {
    if (name.isEmpty()) {
        showMachineStep(QStringLiteral("Enter a machine name."));
        co_return;
    }
    try {
        auto creating = m_tasks.guard(m_services.bridge.createMachine(config(), name, format));
        const QJsonValue answer = co_await std::move(creating);
        const auto created = machineFrom(answer);
        if (!created)
            throw engine::Error(QStringLiteral("the service returned no machine"));
        auto binding = m_tasks.guard(m_services.bridge.bindMachine(config(), created->id));
        co_await std::move(binding);
        engine::ConfigUpdates changes = machineUpdates(*created);
        auto saving = m_tasks.guard(m_services.store.saveConfig(std::move(changes)));
        co_await std::move(saving);
    } catch (const engine::UnauthorizedError&) {
        m_tasks.start(clearPairingAndRoute());
        co_return;
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        qCWarning(logging::lcUi).noquote()
            << "machine not created:" << engine::errorText(std::current_exception());
        showMachineStep(QStringLiteral("Could not create machine."));
        co_return;
    }
    co_await route();
}

void AppController::showFolderStep(const QString& error) {
    if (m_screen != Screen::Status)
        return;
    QWidget* page = column();
    auto* box = static_cast<QVBoxLayout*>(page->layout());
    const QString machine = config() ? config()->machineName.value_or(QString()) : QString();
    auto* head =
        heading(QStringLiteral("Step 3 of 3 — where do files for “") + machine + QStringLiteral("” go?"));
    box->addWidget(head);
    QBoxLayout* c = nullptr;
    box->addWidget(card(&c));
    auto* hint =
        label(QStringLiteral("Pick the machine’s disk (USB cable) or the flash drive you carry to it."),
              QStringLiteral("hint"));
    hint->setWordWrap(true);
    c->addWidget(hint);
    c->addSpacing(10);
    auto* pick = button(QStringLiteral("pick"), QStringLiteral("Choose folder…"));
    c->addWidget(pick);
    if (!error.isEmpty())
        c->addWidget(errorLine(error));
    box->addStretch(1);
    connect(pick, &QPushButton::clicked, this, [this] { m_tasks.start(pickFolder()); });
    setContent(page);
}

QCoro::Task<void> AppController::pickFolder() {
    const ConfigPtr drawnFor = config();
    auto picking = m_tasks.guard(
        m_services.dialogs.pickFolder(QStringLiteral("Machine disk or flash drive"), std::nullopt));
    const auto chosen = co_await std::move(picking);
    if (!chosen || config() != drawnFor)
        co_return;
    bool reachable = false;
    try {
        auto checking = m_tasks.guard(m_services.bridge.dirExists(*chosen));
        reachable = co_await std::move(checking);
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        qCWarning(logging::lcFiles).noquote()
            << "folder check failed:" << engine::errorText(std::current_exception());
        reachable = false;
    }
    if (config() != drawnFor)
        co_return;
    if (!reachable) {
        showFolderStep(QStringLiteral("That folder is not reachable."));
        co_return;
    }
    engine::ConfigUpdates changes = updates(set(QStringLiteral("targetDir"), *chosen));
    auto saving = m_tasks.guard(m_services.store.saveConfig(std::move(changes)));
    co_await std::move(saving);
    co_await route();
}

} // namespace nv::ui
