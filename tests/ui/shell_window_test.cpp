/*
 * Checks the main window, the tray and the shell's desktop on real Qt widgets: what closing does
 * with and without a tray, what the tray's menu and image hold, and when the window is hidden,
 * minimised or visible. The desktop tests go through VirtualTray, which holds a window and a
 * desktop and tells the desktop from a plain bool whether a tray is available. start() has to run
 * first, since it creates the desktop; after that, set() changes the bool and has the desktop look
 * again.
 */
#include "shell/main_window.h"
#include "shell/shell_desktop.h"
#include "shell/tray.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using nv::shell::MainWindow;
using nv::shell::show_main_window;
using nv::shell::Tray;

TEST(MainWindow, IsTheFixedSizeMainWindow) {
    MainWindow window;
    show_main_window(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.objectName(), "main");
    EXPECT_EQ(window.windowTitle(), "Nordvane Link");
    EXPECT_EQ(window.size(), QSize(420, 680));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(window.minimumSize(), QSize(420, 680));
    EXPECT_EQ(window.maximumSize(), QSize(420, 680));
}

TEST(MainWindow, CloseHidesWhenATrayCanBringItBack) {
    MainWindow window;
    window.setHideOnClose(true);
    show_main_window(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(window.close()); // the close is refused
    EXPECT_FALSE(window.isVisible());
    show_main_window(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

TEST(MainWindow, CloseMinimisesWithoutATray) {
    MainWindow window;
    window.setHideOnClose(false);
    show_main_window(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(window.close());
    // Qt counts a minimised window as visible, so it takes both flags to tell this state from a
    // hidden window.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    show_main_window(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

TEST(MainWindow, ShowingNoWindowDoesNothing) {
    // Nothing is expected here beyond the call returning when given a null window.
    show_main_window(nullptr);
}

TEST(Tray, MenuOffersOpenThenQuit) {
    Tray tray;
    const auto actions = tray.menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->objectName(), "show");
    EXPECT_EQ(actions[0]->text(), "Open Nordvane Link");
    EXPECT_EQ(actions[1]->objectName(), "quit");
    EXPECT_EQ(actions[1]->text(), "Quit");
    for (QAction* a : actions) {
        EXPECT_TRUE(a->isEnabled());
        EXPECT_TRUE(a->shortcut().isEmpty());
    }

    QSignalSpy spy(&tray, &Tray::chosen);
    actions[0]->trigger();
    actions[1]->trigger();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<Tray::Item>(), Tray::Item::Show);
    EXPECT_EQ(spy.at(1).at(0).value<Tray::Item>(), Tray::Item::Quit);
}

TEST(Tray, TemplateImageIsBlackStitchesOnTransparentGround) {
    const QImage image = nv::shell::trayTemplateImage();
    EXPECT_EQ(image.size(), QSize(44, 44));
    EXPECT_TRUE(image.hasAlphaChannel());
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 0) {
                ++opaque;
                // Half-transparent edge pixels count too, and the sum is zero only if all three
                // channels are.
                EXPECT_EQ(c.red() + c.green() + c.blue(), 0) << x << "," << y;
            }
        }
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // An empty image would pass the colour check without a pixel tested, so a minimum of drawn
    // pixels is asked for.
    EXPECT_GT(opaque, 100);
    image.save(QStringLiteral("tray-template.png"));
}

namespace {

// The shell's desktop with a tray the test switches on and off.
struct VirtualTray {
    bool available = false;
    MainWindow window;
    // Declared after the window, so it is destroyed before the window it was given.
    std::unique_ptr<nv::shell::ShellDesktop> desktop;

    void start(bool startedAtLogIn) {
        // The callable captures this, so it reads the current value of `available` at each call;
        // the struct must stay where it is after start().
        desktop = std::make_unique<nv::shell::ShellDesktop>(
            window, [this] { return available; }, nullptr, startedAtLogIn);
        desktop->showWindowAtStart();
        desktop->createTray();
    }
    void set(bool now) {
        available = now;
        desktop->checkTray();
    }
};

} // namespace

TEST(ShellDesktop, StartAtLogInKeepsTheWindowInATrayOnly) {
    struct Case {
        bool atLogIn;
        bool tray;
        bool visible;
    };
    // Only the third case starts hidden: at log-in, with a tray to open the window from.
    for (const Case c : {Case{false, true, true}, Case{false, false, true}, Case{true, true, false},
                         Case{true, false, true}}) {
        SCOPED_TRACE(testing::Message() << "at log-in " << c.atLogIn << ", tray " << c.tray);
        VirtualTray tray;
        tray.available = c.tray;
        tray.start(c.atLogIn);
        EXPECT_EQ(tray.window.isVisible(), c.visible);
        EXPECT_EQ(tray.desktop->tray()->shown(), c.tray);
        EXPECT_EQ(tray.window.hideOnClose(), c.tray);
        // A program that is not set up needs its window, tray or not.
        tray.desktop->needsTheUser();
        EXPECT_TRUE(tray.window.isVisible());
    }
}

TEST(ShellDesktop, TrayComingAndGoingKeepsTheWindowReachable) {
    VirtualTray tray;
    tray.start(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tray.window));
    // Made after start(), so it records only the changes that set() brings.
    QSignalSpy changes(tray.desktop.get(), &nv::platform::Desktop::trayAvailabilityChanged);

    tray.set(true); // the panel started after the program
    EXPECT_TRUE(tray.desktop->tray()->shown());
    EXPECT_TRUE(tray.window.hideOnClose());
    tray.window.close();
    EXPECT_FALSE(tray.window.isVisible());

    tray.set(false); // and went away while the window was hidden
    EXPECT_FALSE(tray.desktop->tray()->shown());
    EXPECT_TRUE(tray.window.isVisible());
    EXPECT_TRUE(tray.window.isMinimized());
    tray.window.close();
    EXPECT_TRUE(tray.window.isVisible());

    tray.set(false); // no change, no word
    // Three calls to set() give two signals, true and then false; the repeated false adds none.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_FALSE(changes.at(1).at(0).toBool());
}

TEST(ShellDesktop, QuitEndsTheEventLoopWithZero) {
    VirtualTray tray;
    tray.start(false);
    // Queued, because a quit asked for before exec() runs would not end the loop. Entry 1 of the
    // menu is Quit.
    QTimer::singleShot(0, tray.desktop.get(),
                       [&] { tray.desktop->tray()->menu()->actions().at(1)->trigger(); });
    EXPECT_EQ(QApplication::exec(), 0);
}
