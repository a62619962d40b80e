#include "app.h"

#include "command_table.h"
#include "main_window.h"
#include "printing/handlers.h"
#include "quit_signals.h"
#include "tray.h"

#include <nv/build_settings.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace nv::shell {

namespace {

[[noreturn]] void fatal(const QString& message) {
    std::fprintf(stderr, "Nordvane Link cannot start: %s\n", qPrintable(message));
    std::fflush(stderr);
    std::exit(1);
}

// "Quit": the event loop ends, and the window with the page and all its work goes with it.
void quit() {
    QApplication::exit(0);
}

} // namespace

int run(int argc, char** argv, const PageLoader& loadPage) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(build::kProductName));
    QApplication::setApplicationVersion(QString::fromUtf8(build::kVersion));
    QApplication::setDesktopFileName(QString::fromUtf8(build::kAppId));
    // Closing the window never ends the program; only "Quit" does.
    QApplication::setQuitOnLastWindowClosed(false);

    CommandTable commands;
    MainWindow window;
    Tray* tray = nullptr;

    // The session's request to end (log-out, shutdown) takes the path of "Quit".
    new QuitSignals(quit, &app); // owned by the application object

    QTimer::singleShot(0, &app, [&] {
        window.setHideOnClose(QSystemTrayIcon::isSystemTrayAvailable());
        show_main_window(&window);

        // The setup step.
        if (auto started = printing::init(); !started)
            fatal(QStringLiteral("print worker: ") + started.error());
        tray = new Tray(&app); // owned by the application object
        QObject::connect(tray, &Tray::chosen, &app, [&window](Tray::Item item) {
            if (item == Tray::Item::Show)
                show_main_window(&window);
            else
                quit();
        });
        tray->show();

        if (loadPage)
            loadPage(window, commands);
    });

    return QApplication::exec();
}

} // namespace nv::shell
