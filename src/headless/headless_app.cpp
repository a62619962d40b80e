#include "headless_app.h"

#include "control_reply.h"
#include "core/control.h"
#include "core/program.h"
#include "engine/bridge_client.h"
#include "host/command_table.h"
#include "host/quit_signals.h"
#include "host/service_notify.h"
#include "host/single_instance.h"
#include "log/categories.h"
#include "log/log_session.h"
#include "platform/data_dir.h"
#include "printing/handlers.h"

#include <nv/build_settings.h>

#include <QCoreApplication>
#include <QSysInfo>
#include <QTimer>

#include <cstdio>

namespace nv::headless {

namespace {

// What the journal tells the person setting the computer up.
void logNeed(core::Session& session, core::Need need) {
    switch (need) {
    case core::Need::Unreadable:
        qCCritical(logging::lcUi).noquote() << "the configuration cannot be read:" << session.loadError();
        break;
    case core::Need::Pairing:
        qCInfo(logging::lcUi).noquote() << "not paired; pair this computer with `nordvane-link pair CODE`";
        break;
    case core::Need::Machine:
        qCInfo(logging::lcUi).noquote()
            << "no machine chosen; see `nordvane-link machines`, then `nordvane-link machine ID`";
        break;
    case core::Need::Folder:
        qCInfo(logging::lcUi).noquote() << "no folder chosen; set it with `nordvane-link folder PATH`";
        break;
    case core::Need::Ready:
        break;
    }
}

} // namespace

int runHeadless(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(build::kProductName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(build::kVersion));

    host::SingleInstance instance({platform::dataDirectory(), QString::fromUtf8(build::kAppId), 10000,
                                   std::nullopt, host::SingleInstance::Face::Headless});
    switch (instance.start()) {
    case host::SingleInstance::Start::First:
        break;
    case host::SingleInstance::Start::Signalled:
        // The window runs and was raised; a service started beside it would print each label twice.
        std::fprintf(stderr, "Nordvane Link is already running with its window.\n");
        return 0;
    case host::SingleInstance::Start::Headless:
        std::fprintf(stderr, "%s\n", host::kRunningWithoutWindow);
        return 0;
    case host::SingleInstance::Start::Connected:
    case host::SingleInstance::Start::Failed:
        std::fprintf(stderr, "Nordvane Link cannot start: %s\n", qPrintable(instance.error()));
        return 1;
    }
    // Every line goes to stderr as well, which is the journal under a service manager.
    logging::LogSession log({platform::dataDirectory() + QStringLiteral("/logs")});
    qCInfo(logging::lcUi).noquote() << build::kProductName << build::kVersion << "started without a window on"
                                    << QSysInfo::prettyProductName() << QSysInfo::currentCpuArchitecture();

    if (auto started = printing::init(); !started) {
        qCCritical(logging::lcPrint).noquote() << "print worker did not start:" << started.error();
        std::fprintf(stderr, "Nordvane Link cannot start: print worker: %s\n", qPrintable(started.error()));
        return 1;
    }

    host::CommandTable commands;
    // An update starts the new version the way this one was started. Under a service manager the new
    // process is in the service's group and not its main process: it says it is the main one now,
    // before the one it replaces confirms and quits, so the service is not taken for ended.
    core::Program program(commands, nullptr, instance,
                          {{QStringLiteral("--headless")}, [] {
                               host::notifyServiceManager(
                                   "MAINPID=" + QByteArray::number(QCoreApplication::applicationPid()));
                           }});
    core::Session& session = program.session();
    const core::Services services = program.services();
    auto control = std::make_unique<core::Control>(session, services.store, services.bridge, services.native,
                                                   core::ControlMode::Running);
    instance.setCommandHandler(
        [&control](QStringList words) { return replyJsonOf(control->run(std::move(words))); });
    // "quit" is answered first; the event loop ends after the answer went out.
    QObject::connect(
        control.get(), &core::Control::quitRequested, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    QObject::connect(&session, &core::Session::needed, &app,
                     [&session](core::Need need) { logNeed(session, need); });
    new host::QuitSignals([] { QCoreApplication::exit(0); }, &app); // owned by the application object

    QTimer::singleShot(0, &app, [&] {
        services.updates.startUpdateChecks();
        session.startRoute();
        // It serves: the lock is held and commands are answered.
        host::notifyServiceManager("READY=1");
    });
    const int code = QCoreApplication::exec();
    // Commands under way end with the session they act on.
    instance.setCommandHandler({});
    control.reset();
    program.end();
    qCInfo(logging::lcUi).noquote() << build::kProductName << build::kVersion << "quit with exit code"
                                    << code;
    return code;
}

} // namespace nv::headless
