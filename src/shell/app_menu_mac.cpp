#include "app_menu.h"

#include "main_window.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace nv::shell {

std::unique_ptr<QMenuBar> installAppMenu(MainWindow& window) {
    // Without a parent the menu bar is the application's own, shown whatever window is in front.
    auto bar = std::make_unique<QMenuBar>(nullptr);
    QMenu* windowMenu = bar->addMenu(QStringLiteral("Window"));
    QAction* minimize = windowMenu->addAction(QStringLiteral("Minimize"));
    minimize->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
    QObject::connect(minimize, &QAction::triggered, &window, [&window] { window.showMinimized(); });
    QAction* close = windowMenu->addAction(QStringLiteral("Close Window"));
    close->setShortcut(QKeySequence::Close);
    QObject::connect(close, &QAction::triggered, &window, [&window] { window.close(); });
    return bar;
}

} // namespace nv::shell
