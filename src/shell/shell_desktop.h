#pragma once

#include "platform/desktop.h"
#include "platform/login_item.h"

#include <functional>
#include <memory>

namespace nv::shell {

class MainWindow;
class Tray;

// The desktop as the shell sees it. Whether a tray is there is asked again when the session bus tells
// that the status notifier watcher came or went or that a tray registered with it, since a panel may
// start after the program or go away; nothing polls. With a tray the icon shows and closing hides the
// window; without one the icon goes, closing minimises, and a hidden window comes back minimised.
class ShellDesktop final : public platform::Desktop {
    Q_OBJECT
public:
    using TrayProbe = std::function<bool()>;

    ShellDesktop(MainWindow& window, TrayProbe trayProbe, std::unique_ptr<platform::LoginItem> loginItem,
                 bool startedAtLogIn, QObject* parent = nullptr);
    ~ShellDesktop() override;

    // Shows the window, unless the program was started at log-in and a tray can bring it back.
    void showWindowAtStart();
    // The setup step's tray icon and its menu; "Quit" ends the program with exit code 0.
    void createTray();
    Tray* tray() const { return m_tray; }

    bool trayAvailable() const override { return m_trayAvailable; }
    bool opensAtLogIn() const override;
    bool setOpensAtLogIn(bool on) override;
    void needsTheUser() override;
    void openFolder(const QString& path) override;
    void quit() override;

public slots:
    // Asks the probe again now; the session bus's signals call it.
    void checkTray();

private:
    void watchTray();
    void applyTray();

    MainWindow& m_window;
    TrayProbe m_probe;
    std::unique_ptr<platform::LoginItem> m_loginItem;
    bool m_startedAtLogIn;
    bool m_trayAvailable;
    bool m_keptHidden = false;
    Tray* m_tray = nullptr;
};

} // namespace nv::shell
