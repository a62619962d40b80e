// Whether a tray is there, followed through the session bus: the shell's desktop asks again when the
// status notifier watcher comes or goes, and has no timer of its own to ask by. Runs in a private
// D-Bus session (see CMakeLists.txt).
#include "shell/main_window.h"
#include "shell/shell_desktop.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

} // namespace

TEST(TrayWatch, TheTrayIsAskedAgainWhenTheWatcherComesAndGoes) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus";
    bool available = false;
    int asked = 0;
    nv::shell::MainWindow window;
    nv::shell::ShellDesktop desktop(
        window,
        [&] {
            ++asked;
            return available;
        },
        nullptr, false);
    EXPECT_TRUE(desktop.findChildren<QTimer*>().isEmpty()) << "nothing polls";
    QSignalSpy changes(&desktop, &nv::platform::Desktop::trayAvailabilityChanged);
    const int askedAtStart = asked;

    // A panel starts: another connection takes the watcher's name.
    QDBusConnection panel =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("panel"));
    ASSERT_TRUE(panel.isConnected());
    available = true;
    ASSERT_TRUE(panel.registerService(kWatcher));
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.trayAvailable(); }, 3000));
    EXPECT_GT(asked, askedAtStart);

    // And goes away.
    available = false;
    ASSERT_TRUE(panel.unregisterService(kWatcher));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.trayAvailable(); }, 3000));
    ASSERT_EQ(changes.count(), 2);
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_FALSE(changes.at(1).at(0).toBool());
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
}
