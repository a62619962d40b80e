// nordvane-devcloud: an in-memory stand-in for the cloud service on 127.0.0.1, for development and
// tests. It serves the device bridge API, a control API and a dashboard page.
#include "bridge_routes.h"
#include "cloud_state.h"
#include "control_routes.h"
#include "dashboard.h"
#include "http_server.h"
#include "update_routes.h"
#include "wait_room.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop normally; the handler only wakes it through a socket pair.
void quitOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// With --exit-on-stdin-close the cloud ends when its stdin closes: a test that dies without stopping
// it (a crash, an abort) then leaves no server behind on the fixed port.
void quitOnStdinClose(QCoreApplication& app) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            notifier->setEnabled(false);
            app.quit();
        }
    });
}

int optionValue(const QCommandLineParser& parser, const QString& name, int fallback, bool* valid) {
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    *valid = *valid && ok && value >= 0;
    return value;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nordvane-devcloud"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Development cloud for Nordvane Link"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0 picks a free one)."),
                      QStringLiteral("N"), QStringLiteral("3030")});
    parser.addOption({QStringLiteral("wait-hold-ms"), QStringLiteral("How long a long poll is held."),
                      QStringLiteral("N"), QStringLiteral("25000")});
    parser.addOption(
        {QStringLiteral("exit-on-stdin-close"), QStringLiteral("Quit when stdin reaches its end.")});
    parser.process(app);
    bool valid = true;
    const int port = optionValue(parser, QStringLiteral("port"), 3030, &valid);
    const int holdMs = optionValue(parser, QStringLiteral("wait-hold-ms"), 25000, &valid);
    if (!valid || port > 65535) {
        std::fprintf(stderr, "nordvane-devcloud: --port and --wait-hold-ms take whole numbers\n");
        return 2;
    }

    nv::devcloud::CloudState state(holdMs);
    nv::devcloud::HttpServer server;
    nv::devcloud::WaitRoom waits(state);
    nv::devcloud::addBridgeRoutes(server, state, waits);
    nv::devcloud::addControlRoutes(server, state);
    nv::devcloud::addDashboardRoute(server);
    nv::devcloud::addUpdateRoutes(server);

    const quint16 bound = server.listen(QHostAddress::LocalHost, quint16(port));
    if (bound == 0) {
        std::fprintf(stderr, "nordvane-devcloud: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    quitOnSignals(app);
    if (parser.isSet(QStringLiteral("exit-on-stdin-close")))
        quitOnStdinClose(app);
    std::printf("listening on http://127.0.0.1:%u\n", unsigned(bound));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
