// The shell's tray watch on an idle main thread, with the real tray probe: how often it asked whether
// a tray is there, how often the main thread woke and the CPU time it took over SECONDS (default 60).
// Nothing else runs on the event loop but the one timer that ends the measurement.
//
//   dbus-run-session -- <build>/bench/tray_idle_bench [SECONDS]
//
// Rows of the summary table are printed as "TABLE|measurement|figure|goal".
#include "shell/main_window.h"
#include "shell/shell_desktop.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

struct MainThread {
    long long switches = 0;
    long long cpuNs = 0;
};

QByteArray readTask(const char* file) {
    QFile f(QStringLiteral("/proc/self/task/%1/%2").arg(::getpid()).arg(QLatin1StringView(file)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

MainThread sample() {
    MainThread now;
    now.cpuNs = readTask("schedstat").split(' ').value(0).toLongLong();
    for (const QByteArray& line : readTask("status").split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            now.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return now;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    int asked = 0;
    nv::shell::MainWindow window;
    nv::shell::ShellDesktop desktop(
        window,
        [&asked] {
            ++asked;
            return QSystemTrayIcon::isSystemTrayAvailable();
        },
        nullptr, false);
    asked = 0;
    const MainThread before = sample();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    QApplication::exec();
    const MainThread after = sample();

    const double perMinute = 60.0 / seconds;
    std::printf(
        "tray watch idle %d s (session bus %s): asked %d times, main thread woke %lld times, CPU %.2f ms\n",
        seconds, QDBusConnection::sessionBus().isConnected() ? "connected" : "absent", asked,
        after.switches - before.switches, (after.cpuNs - before.cpuNs) / 1e6);
    std::printf("TABLE|Tray watch, idle minute: main-thread wake-ups|%.0f|—\n",
                (after.switches - before.switches) * perMinute);
    std::printf("TABLE|Tray watch, idle minute: CPU time|%.2f ms|—\n",
                (after.cpuNs - before.cpuNs) / 1e6 * perMinute);
    return 0;
}
