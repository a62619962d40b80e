#include "app.h"

#include "app_menu.h"
#include "host/command_table.h"
#include "host/quit_signals.h"
#include "host/single_instance.h"
#include "log/categories.h"
#include "log/log_session.h"
#include "main_window.h"
#include "platform/data_dir.h"
#include "platform/login_item.h"
#include "printing/handlers.h"
#include "shell_desktop.h"

#include <nv/build_settings.h>

#include <QApplication>
#include <QMessageBox>
#include <QSysInfo>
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

constexpr int kNoticeMs = 20000;

// The program already runs as a service; a second one over the same data would print each label twice.
void tellRunningWithoutWindow() {
    const QString text = QString::fromUtf8(host::kRunningWithoutWindow);
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
    // Goes away by itself: nobody may be at the screen to close it.
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(build::kProductName), text, QMessageBox::Ok);
    QTimer::singleShot(kNoticeMs, &box, &QMessageBox::accept);
    box.exec();
}

// "Quit": the event loop ends; the page's work ends, then the window with the page goes.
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
    // Two programs over one data folder would print each label twice and overwrite each other's
    // saves: a later start raises the running program's window and ends.
    host::SingleInstance instance({platform::dataDirectory(), QString::fromUtf8(build::kAppId)});
    switch (instance.start()) {
    case host::SingleInstance::Start::First:
        break;
    case host::SingleInstance::Start::Signalled:
        return 0;
    case host::SingleInstance::Start::Headless:
        tellRunningWithoutWindow();
        return 0;
    case host::SingleInstance::Start::Connected:
    case host::SingleInstance::Start::Failed:
        fatal(instance.error());
    }
    // Only the one running program writes the log.
    logging::LogSession log({platform::dataDirectory() + QStringLiteral("/logs")});
    qCInfo(logging::lcUi).noquote() << build::kProductName << build::kVersion << "started on"
                                    << QSysInfo::prettyProductName() << QSysInfo::currentCpuArchitecture()
                                    << QGuiApplication::platformName();

    host::CommandTable commands;
    MainWindow window;
    const std::unique_ptr<QMenuBar> appMenu = installAppMenu(window);
    // The autostart entry starts the program with this one argument; nothing else is read.
    const bool startedAtLogIn =
        QCoreApplication::arguments().contains(QString::fromLatin1(platform::kStartedAtLogInArgument));
    ShellDesktop desktop(window, &QSystemTrayIcon::isSystemTrayAvailable,
                         platform::systemLoginItem(QCoreApplication::applicationFilePath()), startedAtLogIn);

    // The session's request to end (log-out, shutdown) takes the path of "Quit".
    new host::QuitSignals(quit, &app); // owned by the application object
    QObject::connect(&instance, &host::SingleInstance::showRequested, &window,
                     [&window] { show_main_window(&window); });

    PageEnd endPage;
    QTimer::singleShot(0, &app, [&] {
        desktop.showWindowAtStart();

        // The setup step.
        if (auto started = printing::init(); !started) {
            qCCritical(logging::lcPrint).noquote() << "print worker did not start:" << started.error();
            fatal(QStringLiteral("print worker: ") + started.error());
        }
        desktop.createTray();

        if (loadPage)
            endPage = loadPage(window, commands, desktop, instance);
    });

    const int code = QApplication::exec();
    // Nothing more is shown or asked while the page's work unwinds.
    window.hide();
    if (endPage)
        endPage();
    qCInfo(logging::lcUi).noquote() << build::kProductName << build::kVersion << "quit with exit code"
                                    << code;
    return code;
}

} // namespace nv::shell
