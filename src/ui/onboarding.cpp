// The three onboarding steps of the app controller: pair, choose the machine, choose the folder.
#include "app_controller.h"

#include "config_updates.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "log/categories.h"
#include "machine_step.h"
#include "markup.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"

#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace nv::ui {

using engine::ConfigPtr;

namespace {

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
    code->setAccessibleName(QStringLiteral("Pairing code"));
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

void AppController::showMachineStep() {
    if (m_screen != Screen::Status)
        return;
    MachineStepContext context;
    context.cfg = config();
    context.isCurrent = [this, drawnFor = config()] {
        return config() == drawnFor && m_screen == Screen::Status;
    };
    context.listMachines = [this](ConfigPtr config) {
        return m_services.bridge.listMachines(std::move(config));
    };
    context.createMachine = [this](ConfigPtr config, QString name, QString format) {
        return m_services.bridge.createMachine(std::move(config), std::move(name), std::move(format));
    };
    context.bindMachine = [this](ConfigPtr config, QString id) {
        return m_services.bridge.bindMachine(std::move(config), std::move(id));
    };
    context.saveConfig = [this](engine::ConfigUpdates changes) {
        return m_services.store.saveConfig(std::move(changes));
    };
    context.onBound = [this] { startRoute(); };
    context.onUnauthorized = [this] { m_tasks.start(clearPairingAndRoute()); };
    setContent(new MachineStep(std::move(context), m_services.clock));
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
