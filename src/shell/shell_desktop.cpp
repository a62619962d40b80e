/*
 * Keeps the window's close behaviour and the tray icon in step with what the tray probe answers.
 * The constructor probes once and subscribes to the session bus; a later bus signal leads to
 * checkTray(), which acts only when the answer has changed. The icon exists from createTray() on,
 * and the rest works without it. A window held back at log-in is remembered in m_keptHidden, so
 * that needsTheUser() can still bring it up.
 */
#include "shell_desktop.h"

#include "log/categories.h"
#include "main_window.h"
#include "platform/login_item.h"
#include "tray.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDesktopServices>
#include <QUrl>

namespace nv::shell {

// The probe runs in the initialiser list, so m_probe must stay declared before m_trayAvailable.
ShellDesktop::ShellDesktop(MainWindow& window, TrayProbe trayProbe,
                           std::unique_ptr<platform::LoginItem> loginItem, bool startedAtLogIn,
                           QObject* parent)
    : platform::Desktop(parent)
    , m_window(window)
    , m_probe(std::move(trayProbe))
    , m_loginItem(std::move(loginItem))
    , m_startedAtLogIn(startedAtLogIn)
    , m_trayAvailable(m_probe()) {
    m_window.setHideOnClose(m_trayAvailable);
    watchTray();
}

void ShellDesktop::watchTray() {
    // A status notifier tray is a watcher on the session bus and a host registered with it. Their
    // signals wake the program only when something changes; without a bus nothing is watched.
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* owners = new QDBusServiceWatcher(watcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owners, &QDBusServiceWatcher::serviceOwnerChanged, this, &ShellDesktop::checkTray);
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, QString::fromLatin1(signal),
                    this, SLOT(checkTray()));
}

ShellDesktop::~ShellDesktop() = default;

void ShellDesktop::showWindowAtStart() {
    if (m_startedAtLogIn && m_trayAvailable) {
        m_keptHidden = true;
        qCInfo(logging::lcUi) << "started at log-in: the window stays in the tray";
        return;
    }
    show_main_window(&m_window);
}

void ShellDesktop::createTray() {
    m_tray = new Tray(this);
    connect(m_tray, &Tray::chosen, this, [this](Tray::Item item) {
        if (item == Tray::Item::Show) {
            // The user has opened the window, so a later needsTheUser() must not raise it again.
            m_keptHidden = false;
            show_main_window(&m_window);
        } else {
            quit();
        }
    });
    m_tray->setShown(m_trayAvailable);
}

void ShellDesktop::checkTray() {
    const bool available = m_probe();
    // Several bus signals can report one change; the repeats end here.
    if (available == m_trayAvailable)
        return;
    m_trayAvailable = available;
    qCInfo(logging::lcUi) << (available ? "the desktop's tray appeared" : "the desktop's tray went away");
    applyTray();
    emit trayAvailabilityChanged(available);
}

void ShellDesktop::applyTray() {
    m_window.setHideOnClose(m_trayAvailable);
    if (m_tray)
        m_tray->setShown(m_trayAvailable);
    // Qt counts a minimised window as visible, so only a hidden one is brought back.
    if (!m_trayAvailable && !m_window.isVisible()) {
        // Nothing else could bring it back.
        m_keptHidden = false;
        m_window.showMinimized();
    }
}

bool ShellDesktop::opensAtLogIn() const {
    return m_loginItem && m_loginItem->enabled();
}

// Answers false both without a login item and when the change is refused; only the refusal is
// logged.
bool ShellDesktop::setOpensAtLogIn(bool on) {
    if (!m_loginItem)
        return false;
    const bool done = m_loginItem->setEnabled(on);
    if (done)
        qCInfo(logging::lcUi) << (on ? "opens at log-in from now on" : "no longer opens at log-in");
    else
        qCWarning(logging::lcUi) << "the system refused to change opening at log-in to" << on;
    return done;
}

void ShellDesktop::needsTheUser() {
    // Reads and clears the flag in one step, so repeated calls do not keep pulling the window to
    // the front.
    if (!std::exchange(m_keptHidden, false))
        return;
    show_main_window(&m_window);
}

void ShellDesktop::openFolder(const QString& path) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        qCWarning(logging::lcUi).noquote() << "the file manager did not open" << path;
}

void ShellDesktop::quit() {
    // Only tells the event loop to return; code after this call still runs.
    QCoreApplication::exit(0);
}

} // namespace nv::shell
