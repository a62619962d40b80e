// Wall time of a mirroring pass against the development cloud, each figure against a minimal client
// (bench/minimal_client.h: one blocking keep-alive socket, no event loop) that makes the same requests
// in the same order and the same durable writes:
//   1. a pass over 1,000 small items already in the folder and the manifest (statuses "loaded", so the
//      pass sends no events) against one queue GET and 1,000 stat() calls;
//   2. the first mirroring of 500 small items into an empty folder against queue GET, then per item
//      GET file, the durable write (temporary file, fsync of file and folder, rename) and the "loaded"
//      POST.
// Each measurement runs several times, ours and the reference alternating; the table shows medians.
// A last instrumented pass of each kind shows where the time goes, step by step.
//
//   ninja -C <build> mirror_bench && <build>/bench/mirror_bench [repetitions [in-place]]
//
// Rows of the summary table are also printed as "TABLE|measurement|figure|goal".
//
// It starts the development cloud on port 3030, so nothing else may use that port meanwhile.

#include "devcloud.h"

#include "async/qt_clock.h"
#include "coro.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/make_mirror_deps.h"
#include "engine/mirror_queue.h"
#include "engine/native_command_client.h"
#include "host/command_table.h"
#include "minimal_client.h"
#include "net/curl_http_client.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/system_info.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace nv;
using Clock = std::chrono::steady_clock;

// Compares the cost of engine::mirrorQueue with that of a hand-written client, in milliseconds of
// wall time. Orders are first seeded in the development cloud; the bound device's token then goes
// to both sides, so both read the same queue. Passes run one after another through runTask, and
// the timed ones check their counts, so a wrong result throws and ends the run in main instead of
// giving a figure. Step times collect in StepTimes, filled by wrappers around our dependencies and
// by the reference client itself. The medians travel as rows to main, which prints them last.
constexpr int kInPlaceItems = 1000;
constexpr int kFreshItems = 500;
constexpr int kFileBytes = 2048;
constexpr int kWatchdogMs = 10 * 60 * 1000;

// The result is a double, so fractions of a millisecond survive, and the steady clock keeps a
// change of the system time out of the figure.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy because it sorts. An even count gives the mean of the middle two: 1, 2, 3, 10
// gives 2.5. The list must not be empty; main keeps the repetitions at 1 or more for this.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Bytes that look like a small design file and differ per item.
QByteArray designBytes(int seed) {
    QByteArray data(kFileBytes, '\0');
    // The seed alone decides the bytes, so item 7 has the same content in every run of the
    // benchmark.
    quint32 x = 2166136261u ^ static_cast<quint32>(seed);
    for (char& c : data) {
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
        x = x * 1664525u + 1013904223u;
        // Takes the top eight bits, since the low bits of such a generator repeat after a short
        // period.
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// A machine with `count` orders and a device bound to it; answers the device token.
QString seedQueue(test::DevCloud& cloud, const QString& name, int count, const QString& status) {
    // The id the cloud answers here ties the orders and the paired device to the same machine.
    const QString machine = cloud.addMachine(name, QStringLiteral("PES")).value(u"id").toString();
    // The index is both the content seed and the number in the name, padded to four digits: item 7
    // of "fresh" becomes fresh-0007.pes, so no two items share a file name.
    for (int i = 0; i < count; ++i)
        cloud.control(
            "POST", QStringLiteral("/control/orders"),
            QJsonObject{{QStringLiteral("machineId"), machine},
                        {QStringLiteral("filename"),
                         QStringLiteral("%1-%2.pes").arg(name).arg(i, 4, 10, QChar(u'0'))},
                        {QStringLiteral("contentBase64"), QString::fromLatin1(designBytes(i).toBase64())},
                        {QStringLiteral("status"), status}});
    return cloud.pairedDevice(machine);
}

// The program's own services, each over a fresh data folder.
struct Services {
    QTemporaryDir data;
    platform::JsonFileStore store{data.filePath(QStringLiteral("config.json"))};
    platform::KeychainCredentialStore credentials{QStringLiteral("com.nordvane.link.bench"),
                                                  data.filePath(QStringLiteral("token"))};
    engine::ConfigStore config{store, credentials};
    net::CurlHttpClient http;
    host::CommandTable commands;
    platform::QtSystemInfo system;
    async::QtClock clock;
    engine::BridgeClient bridge{http, system, clock};
    engine::NativeCommandClient native{commands};
};

// Only these three fields are set; the rest of the configuration keeps its defaults.
engine::ConfigPtr configFor(const QString& baseUrl, const QString& token, const QString& folder) {
    auto config = std::make_shared<engine::LinkConfig>();
    config->serverUrl = baseUrl;
    config->deviceToken = token;
    config->targetDir = folder;
    return config;
}

// Turns the coroutine into a plain blocking call, so a caller can time it with two clock readings.
// The dependencies are consumed, so each pass needs a new set.
engine::SyncResult runPass(engine::MirrorDeps deps) {
    return test::runTask(engine::mirrorQueue(std::move(deps), std::nullopt), kWatchdogMs);
}

// The written count must match exactly, and a single removal or error also fails the pass. It
// throws, so no median is ever made from a pass that did other work than intended.
void expectClean(const engine::SyncResult& result, int written, const char* what) {
    if (result.written != written || result.removed != 0 || !result.errors.isEmpty())
        throw std::runtime_error(
            std::string(what) + ": unexpected pass result, written " + std::to_string(result.written) +
            ", errors " +
            (result.errors.isEmpty() ? std::string("none") : result.errors.first().toStdString()));
}

// --- Per-step timing of our pass -------------------------------------------------------------------

struct StepTimes {
    // Keyed by step name; a step seen for the first time starts at zero, and printSteps lists the
    // steps in alphabetical order.
    std::map<std::string, double> ms;
    // Needs an entry for each step in ms, because printSteps looks it up with at(), which throws
    // when it is missing.
    std::map<std::string, int> calls;
};

// The caller reads the clock before it creates the task and passes that in, because a task may do
// work before this coroutine is entered. Arguments are taken by value so that they live in the
// coroutine frame across the suspension; times is a bare pointer and must outlive the task. If the
// step throws, the exception passes through and nothing is recorded.
template <typename R>
QCoro::Task<R> timedStep(QCoro::Task<R> task, Clock::time_point start, StepTimes* times, std::string step) {
    // A void result cannot be held in a variable, so this case needs a branch of its own.
    if constexpr (std::is_void_v<R>) {
        co_await std::move(task);
        times->ms[step] += msSince(start);
        ++times->calls[step];
    } else {
        // The result is held back until the time is booked, then passed on unchanged.
        R result = co_await std::move(task);
        times->ms[step] += msSince(start);
        ++times->calls[step];
        co_return result;
    }
}

// Wraps every member so that the time from its call to its result is added to `times`.
engine::MirrorDeps instrumented(engine::MirrorDeps inner, StepTimes* times) {
    // Starts from defaults, so a member added to MirrorDeps must also be set here, or the
    // instrumented pass runs without it.
    engine::MirrorDeps d;
    // Each wrapper holds its own copy of the inner function, so the result does not depend on
    // inner once this returns. The clock is read before f is called, here and in the wrappers
    // below.
    d.api.queue = [f = inner.api.queue, times] {
        const auto t = Clock::now();
        return timedStep(f(), t, times, "GET queue");
    };
    d.api.file = [f = inner.api.file, times](QString id) {
        const auto t = Clock::now();
        return timedStep(f(std::move(id)), t, times, "GET file");
    };
    d.api.loaded = [f = inner.api.loaded, times](QString id) {
        const auto t = Clock::now();
        return timedStep(f(std::move(id)), t, times, "POST loaded");
    };
    d.fs.write = [f = inner.fs.write, times](QString name, QByteArray data) {
        const auto t = Clock::now();
        return timedStep(f(std::move(name), std::move(data)), t, times, "write_file");
    };
    d.fs.remove = [f = inner.fs.remove, times](QString name) {
        const auto t = Clock::now();
        return timedStep(f(std::move(name)), t, times, "remove_file");
    };
    d.fs.files = [f = inner.fs.files, times] {
        const auto t = Clock::now();
        return timedStep(f(), t, times, "list_dir");
    };
    d.fs.driveNames = [f = inner.fs.driveNames, times] {
        const auto t = Clock::now();
        return timedStep(f(), t, times, "drive probe");
    };
    d.fs.drive = [f = inner.fs.drive, times] {
        const auto t = Clock::now();
        return timedStep(f(), t, times, "drive check");
    };
    d.manifest.load = [f = inner.manifest.load, times](std::optional<QString> drive) {
        const auto t = Clock::now();
        return timedStep(f(std::move(drive)), t, times, "manifest load");
    };
    d.manifest.save = [f = inner.manifest.save, times](QString drive, engine::Manifest m) {
        const auto t = Clock::now();
        return timedStep(f(std::move(drive), std::move(m)), t, times, "manifest save");
    };
    // Handed on untimed; whatever it costs shows up under "pass itself".
    d.collisions = inner.collisions;
    return d;
}

void printSteps(const char* title, const StepTimes& times, double totalMs) {
    std::printf("\n%s (one instrumented pass, %.1f ms in all)\n", title, totalMs);
    std::printf("  %-16s %8s %10s %10s\n", "step", "calls", "total ms", "us/call");
    // Sum over the steps, needed for the remainder in the last line.
    double accounted = 0;
    for (const auto& [step, ms] : times.ms) {
        const int calls = times.calls.at(step);
        accounted += ms;
        // Milliseconds to microseconds per call: 50 ms over 1,000 calls prints as 50.0.
        std::printf("  %-16s %8d %10.1f %10.1f\n", step.c_str(), calls, ms, 1000 * ms / calls);
    }
    // What no step accounts for: 120 ms in all with 100 ms in steps leaves 20 ms. This holds as
    // long as steps do not overlap; overlapping ones would be counted twice and shrink the
    // remainder.
    std::printf("  %-16s %8s %10.1f\n", "pass itself", "", totalMs - accounted);
}

// --- The reference client --------------------------------------------------------------------------

// The same requests in the same order from the minimal client on one keep-alive connection, and the
// same durable writes; nothing runs between them.
struct Reference {
    Reference(const QString& baseUrl, QByteArray bearer)
        : client(static_cast<std::uint16_t>(QUrl(baseUrl).port()), std::move(bearer)) {}

    bench::MinimalHttpClient client;
    // Grows with every call, the timed runs included, so it must be reset before a pass whose
    // steps are to be printed. The methods here fill only ms; the caller adds the call counts.
    StepTimes times;

    QByteArray get(const QByteArray& path, const char* step) {
        const auto t = Clock::now();
        QByteArray body = client.get(path);
        times.ms[step] += msSince(t);
        ++times.calls[step];
        return body;
    }

    void postLoaded(const QString& id) {
        const auto t = Clock::now();
        client.post("/api/bridge/items/" + id.toUtf8() + "/events", R"({"type":"loaded"})");
        times.ms["POST loaded"] += msSince(t);
        ++times.calls["POST loaded"];
    }

    QJsonArray queueItems() {
        const QByteArray body = get("/api/bridge/queue", "GET queue");
        return QJsonDocument::fromJson(body).object().value(u"items").toArray();
    }

    // Everything in place: the queue, then one stat() per item. Answers how many files exist.
    int checkInPlace(const QString& folder) {
        const QJsonArray items = queueItems();
        const auto t = Clock::now();
        int present = 0;
        for (const QJsonValue& item : items) {
            struct stat st {};
            const QByteArray path = QFile::encodeName(folder + u'/' + item[u"filename"].toString());
            if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
                ++present;
        }
        times.ms["stat"] += msSince(t);
        times.calls["stat"] += static_cast<int>(items.size());
        return present;
    }

    // The first mirroring: per item GET file, write it durably, POST "loaded". Answers files written.
    int mirrorFresh(const QString& folder) {
        const QJsonArray items = queueItems();
        int written = 0;
        for (const QJsonValue& item : items) {
            const QString id = item[u"id"].toString();
            const QByteArray data = get("/api/bridge/items/" + id.toUtf8() + "/file", "GET file");
            const auto t = Clock::now();
            bench::writeDurably(folder, item[u"filename"].toString(), data);
            times.ms["write+fsync"] += msSince(t);
            ++times.calls["write+fsync"];
            ++written;
            postLoaded(id);
        }
        return written;
    }
};

struct Row {
    std::string what;
    double ours;
    double reference;
};

// Per-call figures of one instrumented pass of each client.
struct PerCall {
    std::string what;
    double oursUs;
    double referenceUs;
};

double usPerCall(const StepTimes& times, const std::string& step) {
    const auto calls = times.calls.find(step);
    return calls == times.calls.end() || calls->second == 0 ? 0 : 1000 * times.ms.at(step) / calls->second;
}

void printRows(const std::vector<Row>& rows, const std::vector<PerCall>& perCall, int repetitions) {
    std::printf("\nMedian of %d runs each, ours and the minimal client alternating (wall time)\n",
                repetitions);
    std::printf("  %-44s %12s %14s %7s\n", "measurement", "mirrorQueue", "minimal", "ratio");
    for (const Row& r : rows)
        std::printf("  %-44s %9.1f ms %11.1f ms %7.2f\n", r.what.c_str(), r.ours, r.reference,
                    r.ours / r.reference);
    std::printf("  (goal: ratio at most 1.00)\n");
    for (const PerCall& c : perCall)
        std::printf("  %-44s %9.0f us %11.0f us\n", c.what.c_str(), c.oursUs, c.referenceUs);
    for (const Row& r : rows)
        std::printf(
            "TABLE|Mirroring: %s, against the minimal durable client|%.1f ms vs %.1f ms: ratio %.2f|≤ 1.0\n",
            r.what.c_str(), r.ours, r.reference, r.ours / r.reference);
    for (const PerCall& c : perCall)
        std::printf("TABLE|HTTP on loopback: %s, per call during a first mirroring|%.0f µs (minimal client: "
                    "%.0f µs)|—\n",
                    c.what.c_str(), c.oursUs, c.referenceUs);
}

// --- The two measurements ---------------------------------------------------------------------------

Row inPlace(test::DevCloud& cloud, int repetitions) {
    const QString token =
        seedQueue(cloud, QStringLiteral("inplace"), kInPlaceItems, QStringLiteral("loaded"));
    Services services;
    QTemporaryDir folder;
    const engine::ConfigPtr config = configFor(cloud.baseUrl(), token, folder.path());
    const auto deps = [&] {
        return engine::makeMirrorDeps(services.bridge, services.native, services.config, config);
    };
    expectClean(runPass(deps()), kInPlaceItems, "filling the folder");

    Reference reference(cloud.baseUrl(), token.toUtf8());
    std::vector<double> ours;
    std::vector<double> theirs;
    cloud.clearRequests();
    for (int i = 0; i < repetitions; ++i) {
        auto t = Clock::now();
        expectClean(runPass(deps()), 0, "pass in place");
        ours.push_back(msSince(t));
        t = Clock::now();
        if (reference.checkInPlace(folder.path()) != kInPlaceItems)
            throw std::runtime_error("reference: files missing");
        theirs.push_back(msSince(t));
    }
    const int requests = static_cast<int>(cloud.requests().size());
    std::printf("in place: %d bridge requests in %d runs of each client (expected %d: one queue GET each)\n",
                requests, repetitions, 2 * repetitions);

    StepTimes steps;
    const auto t = Clock::now();
    expectClean(runPass(instrumented(deps(), &steps)), 0, "instrumented pass");
    printSteps("mirrorQueue, 1,000 items in place", steps, msSince(t));
    reference.times = {};
    const auto r = Clock::now();
    reference.checkInPlace(folder.path());
    printSteps("minimal client, 1,000 items in place", reference.times, msSince(r));
    return {"1,000 items in place (no events)", median(ours), median(theirs)};
}

Row fresh(test::DevCloud& cloud, int repetitions, std::vector<PerCall>& perCall) {
    const QString token = seedQueue(cloud, QStringLiteral("fresh"), kFreshItems, QStringLiteral("queued"));
    Reference reference(cloud.baseUrl(), token.toUtf8());
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int i = 0; i < repetitions; ++i) {
        {
            Services services; // a fresh data folder: an empty manifest store
            QTemporaryDir folder;
            const engine::ConfigPtr config = configFor(cloud.baseUrl(), token, folder.path());
            const auto t = Clock::now();
            expectClean(
                runPass(engine::makeMirrorDeps(services.bridge, services.native, services.config, config)),
                kFreshItems, "first mirroring");
            ours.push_back(msSince(t));
        }
        QTemporaryDir folder;
        const auto t = Clock::now();
        if (reference.mirrorFresh(folder.path()) != kFreshItems)
            throw std::runtime_error("reference: files missing");
        theirs.push_back(msSince(t));
        cloud.clearRequests(); // the cloud logs every request; keep its memory flat
    }

    StepTimes steps;
    {
        Services services;
        QTemporaryDir folder;
        const engine::ConfigPtr config = configFor(cloud.baseUrl(), token, folder.path());
        const auto t = Clock::now();
        expectClean(
            runPass(instrumented(
                engine::makeMirrorDeps(services.bridge, services.native, services.config, config), &steps)),
            kFreshItems, "instrumented first mirroring");
        printSteps("mirrorQueue, first mirroring of 500 items", steps, msSince(t));
    }
    reference.times = {};
    QTemporaryDir folder;
    const auto r = Clock::now();
    reference.mirrorFresh(folder.path());
    printSteps("minimal client, first mirroring of 500 items", reference.times, msSince(r));
    cloud.clearRequests();

    perCall.push_back(
        {"a design-file GET", usPerCall(steps, "GET file"), usPerCall(reference.times, "GET file")});
    perCall.push_back(
        {"a \"loaded\" POST", usPerCall(steps, "POST loaded"), usPerCall(reference.times, "POST loaded")});
    return {"first mirroring of 500 items", median(ours), median(theirs)};
}

// The HTTP client alone, without the bridge client and the pass: the same design-file GETs and "loaded"
// POSTs one after another, against the minimal client. Answers the per-call figures of each.
QCoro::Task<double> curlCalls(net::HttpClient& http, QString base, QByteArray bearer, QStringList ids,
                              bool post) {
    const auto t = Clock::now();
    for (const QString& id : ids) {
        net::HttpRequest request;
        request.url = id.isEmpty() ? base + QStringLiteral("/api/bridge/queue")
                                   : base + QStringLiteral("/api/bridge/items/") + id +
                                         (post ? u"/events"_qs : u"/file"_qs);
        request.headers = {{"Authorization", "Bearer " + bearer}};
        if (post) {
            request.method = "POST";
            request.repeatable = true; // as the bridge client sends its events
            request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
            request.body = QByteArray(R"({"type":"loaded"})");
        }
        QCoro::Task<net::HttpResponse> sending = http.send(std::move(request));
        const net::HttpResponse response = co_await sending;
        if (response.status < 200 || response.status > 299)
            throw std::runtime_error("HTTP alone: status " + std::to_string(response.status));
    }
    co_return 1000 * msSince(t) / static_cast<double>(ids.size());
}

void httpAlone(test::DevCloud& cloud, int repetitions) {
    const QString token = seedQueue(cloud, QStringLiteral("alone"), kFreshItems, QStringLiteral("loaded"));
    Reference reference(cloud.baseUrl(), token.toUtf8());
    QStringList ids;
    for (const QJsonValue& item : reference.queueItems())
        ids.append(item[u"id"].toString());
    net::CurlHttpClient http;
    std::printf("\nThe HTTP client alone, %lld calls one after another (median of %d runs, us per call)\n",
                static_cast<long long>(ids.size()), repetitions);
    for (const bool post : {false, true}) {
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int i = 0; i < repetitions; ++i) {
            ours.push_back(
                test::runTask(curlCalls(http, cloud.baseUrl(), token.toUtf8(), ids, post), kWatchdogMs));
            const auto t = Clock::now();
            for (const QString& id : ids) {
                const QByteArray path = "/api/bridge/items/" + id.toUtf8();
                if (post)
                    reference.client.post(path + "/events", R"({"type":"loaded"})");
                else
                    reference.client.get(path + "/file");
            }
            theirs.push_back(1000 * msSince(t) / static_cast<double>(ids.size()));
            cloud.clearRequests();
        }
        std::printf("  %-44s %9.0f us %11.0f us %7.2f\n", post ? "a \"loaded\" POST" : "a design-file GET",
                    median(ours), median(theirs), median(ours) / median(theirs));
    }
    // The queue's answer, as long as the pass in place reads it (empty ids stand for the queue).
    const QStringList queueGets(50, QString());
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int i = 0; i < repetitions; ++i) {
        ours.push_back(
            test::runTask(curlCalls(http, cloud.baseUrl(), token.toUtf8(), queueGets, false), kWatchdogMs));
        const auto t = Clock::now();
        for (qsizetype n = 0; n < queueGets.size(); ++n)
            reference.client.get("/api/bridge/queue");
        theirs.push_back(1000 * msSince(t) / static_cast<double>(queueGets.size()));
        cloud.clearRequests();
    }
    std::printf("  %-44s %9.0f us %11.0f us %7.2f\n", "a queue GET", median(ours), median(theirs),
                median(ours) / median(theirs));
}

} // namespace

int main(int argc, char** argv) {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the credential store uses its fallback file
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // "in-place" alone: many repetitions of the first measurement, for a profiler.
    const bool inPlaceOnly = argc > 2 && std::strcmp(argv[2], "in-place") == 0;
    try {
        test::DevCloud cloud;
        cloud.start();
        if (argc > 2 && std::strcmp(argv[2], "http") == 0) {
            httpAlone(cloud, repetitions);
            return 0;
        }
        std::vector<Row> rows{inPlace(cloud, repetitions)};
        std::vector<PerCall> perCall;
        if (!inPlaceOnly)
            rows.push_back(fresh(cloud, repetitions, perCall));
        printRows(rows, perCall, repetitions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mirror_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
