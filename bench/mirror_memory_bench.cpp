// Peak memory growth while mirroring one large design file of 16, 64 and 256 MiB: the program's own
// path (HTTP client, bridge client, mirroring pass with its check of the design, command table, file
// thread, durable write) in one process, against a loopback server that streams the file in pieces
// without holding it.
//
//   ninja -C <build> mirror_memory_bench && <build>/bench/mirror_memory_bench
//
// Each size runs in a child process of its own, so that one measurement's peak cannot hide the next.
// The growth is the peak resident size (VmHWM, reset through /proc/self/clear_refs once everything is
// set up) less the resident size at that moment. Rows are also printed as "TABLE|measurement|figure|goal".

#include "process_memory.h"

#include "async/qt_clock.h"
#include "coro.h"
#include "design_writers/sample_designs.h"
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
#include "raw_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using namespace nv;
using bench::resetPeak;
using bench::statusBytes;

constexpr qint64 kMiB = 1024 * 1024;

// The cloud of one design file: the queue, the file streamed in pieces of 1 MiB, the events. The file
// is a real PES design padded at its end to `size`: a PES reader leaves what follows the design's
// thumbnails alone, so the machine takes the whole file as its design.
test::RawServer::Answer cloudAnswer(const QByteArray& request, qint64 size) {
    if (request.startsWith("GET /api/bridge/queue "))
        return test::answer(200, R"({"items":[{"id":"big","filename":"big.pes","status":"queued"}]})");
    if (request.startsWith("GET /api/bridge/items/big/file ")) {
        test::RawServer::Answer file("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) +
                                     "\r\n\r\n");
        file.more = [design = design_writers::sampleDesign(designs::Format::Pes, u"big"), sent = qint64(0),
                     size]() mutable {
            const qint64 piece = std::min(size - sent, kMiB);
            QByteArray bytes = design.mid(sent, piece);
            bytes.append(QByteArray(piece - bytes.size(), '\0'));
            sent += piece;
            return bytes;
        };
        return file;
    }
    return test::answer(200, "{}");
}

// Mirrors one design of `size` bytes; answers the peak growth in bytes.
qint64 measure(qint64 size) {
    test::RawServer cloud([size](const QByteArray& request) { return cloudAnswer(request, size); });
    QTemporaryDir data;
    QTemporaryDir folder;
    platform::JsonFileStore store{data.filePath(QStringLiteral("config.json"))};
    platform::KeychainCredentialStore credentials{QStringLiteral("com.nordvane.link.bench"),
                                                  data.filePath(QStringLiteral("token"))};
    engine::ConfigStore config{store, credentials};
    net::CurlHttpClient http(net::UrlScope({cloud.pattern()}));
    host::CommandTable commands;
    platform::QtSystemInfo system;
    async::QtClock clock;
    engine::BridgeClient bridge{http, system, clock};
    engine::NativeCommandClient native{commands};
    auto link = std::make_shared<engine::LinkConfig>();
    link->serverUrl = cloud.base();
    link->deviceToken = QStringLiteral("token");
    link->targetDir = folder.path();
    link->machineFormat = QStringLiteral("pes");

    const qint64 before = statusBytes("VmRSS");
    resetPeak();
    const engine::SyncResult result = test::runTask(
        engine::mirrorQueue(engine::makeMirrorDeps(bridge, native, config, link), std::nullopt), 600000);
    const qint64 peak = statusBytes("VmHWM");
    if (result.written != 1 || !result.errors.isEmpty() || !result.files || !result.files->front().summary ||
        QFileInfo(folder.filePath("big.pes")).size() != size)
        throw std::runtime_error(
            "the design did not arrive, or arrived unread: " +
            (result.errors.isEmpty() ? std::string("no error") : result.errors.first().toStdString()));
    return peak - before;
}

} // namespace

int main(int argc, char** argv) {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the credential store uses its fallback file
    QCoreApplication app(argc, argv);
    try {
        if (argc > 2 && std::string(argv[1]) == "--one") {
            std::printf("%lld\n", static_cast<long long>(measure(std::atoll(argv[2]) * kMiB)));
            return 0;
        }
        std::printf("Peak memory growth while mirroring one design file (each in its own process)\n");
        for (const int mib : {16, 64, 256}) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--one"), QString::number(mib)});
            if (!child.waitForFinished(600000) || child.exitCode() != 0)
                throw std::runtime_error("measurement failed: " + child.readAllStandardError().toStdString());
            const double growth = child.readAllStandardOutput().trimmed().toDouble() / kMiB;
            std::printf("  %4d MiB design: %7.1f MiB growth, %.2f× the file\n", mib, growth, growth / mib);
            std::printf(
                "TABLE|Mirroring one %d MiB design: peak memory growth|%.1f MiB (%.2f× the file)|≤ 3×\n", mib,
                growth, growth / mib);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mirror_memory_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
