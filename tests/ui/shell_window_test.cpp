#include "shell/main_window.h"
#include "shell/tray.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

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
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    show_main_window(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

TEST(MainWindow, ShowingNoWindowDoesNothing) {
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
                EXPECT_EQ(c.red() + c.green() + c.blue(), 0) << x << "," << y;
            }
        }
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_GT(opaque, 100);
    image.save(QStringLiteral("tray-template.png"));
}
