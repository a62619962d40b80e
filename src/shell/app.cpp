#include "app.h"

#include "command_table.h"
#include "main_window.h"
#include "platform/data_dir.h"
#include "printing/handlers.h"
#include "single_instance.h"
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

} // namespace

int run(int argc, char** argv, const PageLoader& loadPage) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(build::kProductName));
    QApplication::setApplicationVersion(QString::fromUtf8(build::kVersion));
    QApplication::setDesktopFileName(QString::fromUtf8(build::kAppId));
    // Closing the window never ends the program; only "Quit" does.
    QApplication::setQuitOnLastWindowClosed(false);

    // Two programs over one data folder would print each label twice and overwrite each other's
    // saves: a later start raises the running program's window and ends.
    SingleInstance instance({platform::dataDirectory(), QString::fromUtf8(build::kAppId)});
    switch (instance.start()) {
    case SingleInstance::Start::First:
        break;
    case SingleInstance::Start::Signalled:
        return 0;
    case SingleInstance::Start::Failed:
        fatal(instance.error());
    }

    CommandTable commands;
    MainWindow window;
    QObject::connect(&instance, &SingleInstance::showRequested, &window,
                     [&window] { show_main_window(&window); });
    Tray* tray = nullptr;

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
                QApplication::exit(0);
        });
        tray->show();

        if (loadPage)
            loadPage(window, commands, instance);
    });

    return QApplication::exec();
}

} // namespace nv::shell
