// The longest main-thread stall during the first mirroring of 500 small design files against the
// development cloud: a 1 ms timer on the main thread records the longest gap between its ticks, less
// its period. Measured once with the drive as it is, and once with the file thread slowed by 400 ms
// before every file operation (two fsyncs of 200 ms each); that run takes more than three minutes.
//
//   ninja -C <build> mirror_stall_bench && <build>/bench/mirror_stall_bench
//
// Rows are also printed as "TABLE|measurement|figure|goal". It starts the development cloud on port
// 3030, so nothing else may use that port meanwhile.

#include "async/qt_clock.h"
#include "coro.h"
#include "devcloud.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/make_mirror_deps.h"
#include "engine/mirror_queue.h"
#include "engine/native_command_client.h"
#include "host/command_table.h"
#include "net/curl_http_client.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/system_info.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace nv;

// A machine with `count` orders of 2 KiB each and a device bound to it; answers the device token.
QString seedQueue(test::DevCloud& cloud, const QString& name, int count) {
    const QString machine = cloud.addMachine(name, QStringLiteral("PES")).value(u"id").toString();
    for (int i = 0; i < count; ++i)
        cloud.control("POST", QStringLiteral("/control/orders"),
                      QJsonObject{{QStringLiteral("machineId"), machine},
                                  {QStringLiteral("filename"), QStringLiteral("%1-%2.pes").arg(name).arg(i)},
                                  {QStringLiteral("contentBase64"),
                                   QString::fromLatin1(QByteArray(2048, static_cast<char>(i)).toBase64())},
                                  {QStringLiteral("status"), QStringLiteral("queued")}});
    return cloud.pairedDevice(machine);
}

// Measures the longest gap between the ticks of a 1 ms timer on the main thread while `work` runs;
// answers it in ms, less the timer's period.
template <typename Work>
double longestGapDuring(Work&& work) {
    QElapsedTimer since;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed());
        since.restart();
    });
    since.start();
    probe.start(1);
    work();
    probe.stop();
    return std::max(0.0, longest / 1e6 - 1.0);
}

// The same measure with nothing to do: how late the machine itself runs a timer.
double idleGap(std::chrono::milliseconds length) {
    return longestGapDuring([length] {
        QEventLoop loop;
        QTimer::singleShot(length, &loop, &QEventLoop::quit);
        loop.exec();
    });
}

// Mirrors the device's queue into a fresh folder; answers the longest stall in ms.
double longestStall(test::DevCloud& cloud, const QString& token, int files,
                    std::chrono::milliseconds slowdown) {
    QTemporaryDir data;
    QTemporaryDir folder;
    platform::JsonFileStore store{data.filePath(QStringLiteral("config.json"))};
    platform::KeychainCredentialStore credentials{QStringLiteral("com.nordvane.link.bench"),
                                                  data.filePath(QStringLiteral("token"))};
    engine::ConfigStore config{store, credentials};
    net::CurlHttpClient http;
    std::function<void(const QString&)> slow;
    if (slowdown.count() > 0)
        slow = [slowdown](const QString&) { std::this_thread::sleep_for(slowdown); };
    host::CommandTable commands(std::make_unique<host::FileThread>(host::FileThread::kHangLimit, slow));
    platform::QtSystemInfo system;
    async::QtClock clock;
    engine::BridgeClient bridge{http, system, clock};
    engine::NativeCommandClient native{commands};
    auto link = std::make_shared<engine::LinkConfig>();
    link->serverUrl = cloud.baseUrl();
    link->deviceToken = token;
    link->targetDir = folder.path();

    engine::SyncResult result;
    const double gap = longestGapDuring([&] {
        result = test::runTask(
            engine::mirrorQueue(engine::makeMirrorDeps(bridge, native, config, link), std::nullopt), 900000);
    });
    if (result.written != files || !result.errors.isEmpty())
        throw std::runtime_error("unexpected pass result: written " + std::to_string(result.written));
    return gap;
}

} // namespace

int main(int argc, char** argv) {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the credential store uses its fallback file
    QCoreApplication app(argc, argv);
    try {
        test::DevCloud cloud;
        cloud.start();
        struct Case {
            const char* what;
            int files;
            std::chrono::milliseconds slowdown;
        };
        for (const Case& c : {Case{"first mirroring of 500 files", 500, std::chrono::milliseconds(0)},
                              Case{"first mirroring of 500 files, fsync slowed by 200 ms", 500,
                                   std::chrono::milliseconds(400)}}) {
            const QString token = seedQueue(cloud, QStringLiteral("stall%1").arg(c.files), c.files);
            QElapsedTimer took;
            took.start();
            const double stall = longestStall(cloud, token, c.files, c.slowdown);
            // The machine's own lateness over as long a time, so that a busy machine shows as such.
            const double idle = idleGap(std::chrono::milliseconds(took.elapsed()));
            std::printf("  %-56s longest main-thread stall %6.1f ms (idle over as long: %.1f ms)\n", c.what,
                        stall, idle);
            std::printf(
                "TABLE|Main-thread stall, %s|%.1f ms (idle main thread over as long: %.1f ms)|≤ 16 ms\n",
                c.what, stall, idle);
            cloud.clearRequests();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mirror_stall_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
