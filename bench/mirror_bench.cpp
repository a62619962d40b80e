// Wall time of a mirroring pass against the development cloud, each figure against a plain client
// that makes the same requests in the same order on one keep-alive connection:
//   1. a pass over 1,000 small items already in the folder and the manifest (statuses "loaded", so the
//      pass sends no events) against one queue GET and 1,000 stat() calls;
//   2. the first mirroring of 500 small items into an empty folder against queue GET, then per item
//      GET file, a plain QFile write and the "loaded" POST.
// Each measurement runs several times, ours and the reference alternating; the table shows medians.
// A last instrumented pass of each kind shows where our time goes, step by step.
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
#include "net/curl_http_client.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/system_info.h"
#include "shell/command_table.h"

#include <QCoreApplication>
#include <qcoro/qcoronetworkreply.h>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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
    // Members are built in this order and destroyed in reverse. The folder comes first because the
    // store and the credentials take paths inside it, and so it is removed only after they are
    // gone.
    QTemporaryDir data;
    platform::JsonFileStore store{data.filePath(QStringLiteral("config.json"))};
    platform::KeychainCredentialStore credentials{QStringLiteral("com.nordvane.link.bench"),
                                                  data.filePath(QStringLiteral("token"))};
    engine::ConfigStore config{store, credentials};
    net::CurlHttpClient http;
    shell::CommandTable commands;
    platform::QtSystemInfo system;
    async::QtClock clock;
    // Built last, as it is given the four services above it.
    engine::BridgeClient bridge{http, commands, system, clock};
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

struct Reference {
    Reference(QString base, QByteArray bearer)
        : baseUrl(std::move(base))
        , token(std::move(bearer)) {}

    // One manager serves all requests of this client, since it is the manager that keeps
    // connections open for reuse. A new one per request would add a connection setup to each.
    QNetworkAccessManager network;
    QString baseUrl;
    QByteArray token;
    // Grows with every call, the timed runs included, so it must be reset before a pass whose
    // steps are to be printed. The methods here fill only ms; the caller adds the call counts.
    StepTimes times;

    QNetworkRequest request(const QString& path) const {
        QNetworkRequest r{QUrl(baseUrl + path)};
        r.setRawHeader("Authorization", "Bearer " + token);
        return r;
    }

    // The path is taken by value because the coroutine still uses it after it has been suspended.
    QCoro::Task<QByteArray> get(QString path) {
        const auto t = Clock::now();
        std::unique_ptr<QNetworkReply> reply(network.get(request(path)));
        co_await reply.get();
        // Covers failed connections as well as HTTP error statuses, which Qt also reports as
        // errors.
        if (reply->error() != QNetworkReply::NoError)
            throw std::runtime_error("reference GET " + path.toStdString() + ": " +
                                     reply->errorString().toStdString());
        QByteArray body = reply->readAll();
        // The ending of the path picks the step: /api/bridge/items/7/file counts as "GET file",
        // anything else as "GET queue". Reading the body is inside the time, and a failed request
        // is not booked.
        times.ms[path.endsWith(u"/file") ? "GET file" : "GET queue"] += msSince(t);
        co_return body;
    }

    QCoro::Task<void> postLoaded(QString id) {
        const auto t = Clock::now();
        QNetworkRequest r = request(QStringLiteral("/api/bridge/items/") + id + QStringLiteral("/events"));
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        std::unique_ptr<QNetworkReply> reply(network.post(r, QByteArray(R"({"type":"loaded"})")));
        co_await reply.get();
        if (reply->error() != QNetworkReply::NoError)
            throw std::runtime_error("reference POST: " + reply->errorString().toStdString());
        times.ms["POST loaded"] += msSince(t);
    }

    // Malformed JSON or a missing "items" gives an empty array, not an error; the timed runs
    // notice it because their file count then falls short.
    QCoro::Task<QJsonArray> queueItems() {
        const QByteArray body = co_await get(QStringLiteral("/api/bridge/queue"));
        co_return QJsonDocument::fromJson(body).object().value(u"items").toArray();
    }

    // Everything in place: the queue, then one stat() per item. Answers how many files exist.
    QCoro::Task<int> checkInPlace(QString folder) {
        const QJsonArray items = co_await queueItems();
        // Started after the queue has arrived and been parsed, so the parsing lands in neither
        // step and shows in the remainder.
        const auto t = Clock::now();
        int present = 0;
        for (const QJsonValue& item : items) {
            struct stat st {};
            const QByteArray path = QFile::encodeName(folder + u'/' + item[u"filename"].toString());
            // A folder or other special file of that name does not count as present.
            if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
                ++present;
        }
        // Booked once for the whole loop, so the clock readings do not weigh on the individual
        // stat() calls.
        times.ms["stat"] += msSince(t);
        co_return present;
    }

    // The first mirroring: per item GET file, write it with QFile, POST "loaded". Answers files written.
    // `durable` adds the fsync of the file and its folder, to show what that costs on its own.
    QCoro::Task<int> mirrorFresh(QString folder, bool durable) {
        const QJsonArray items = co_await queueItems();
        int written = 0;
        for (const QJsonValue& item : items) {
            const QString id = item[u"id"].toString();
            // Waits for each file before asking for the next, so there is never more than one
            // request under way.
            const QByteArray data =
                co_await get(QStringLiteral("/api/bridge/items/") + id + QStringLiteral("/file"));
            const auto t = Clock::now();
            QFile file(folder + u'/' + item[u"filename"].toString());
            // A short write counts as a failure too, hence the comparison of sizes.
            if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
                throw std::runtime_error("reference write failed");
            if (durable) {
                // QFile buffers in the process, and fsync only reaches what the kernel already
                // has, so the flush must come first.
                file.flush();
                ::fsync(file.handle());
            }
            // Closing writes out what is still buffered, so it belongs inside the measured time of
            // the plain write.
            file.close();
            if (durable) {
                // The fsync of the file covers its content; the new name is an entry in the
                // folder, which needs its own.
                const int dir =
                    ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::fsync(dir);
                ::close(dir);
            }
            // Separate names keep the two kinds of write apart in the step table.
            times.ms[durable ? "write+fsync" : "QFile write"] += msSince(t);
            ++written;
            // Sent only once the file is written and closed, so the event never runs ahead of the
            // file.
            co_await postLoaded(id);
        }
        co_return written;
    }
};

struct Row {
    // Leading spaces indent a row beneath the one before it in the printed table.
    std::string what;
    // Both figures are medians in milliseconds, and the ratio is ours divided by the reference: 60
    // against 50 prints as 1.20.
    double ours;
    double reference;
    // Whether the row is held to the goal; one that shows a cost the program pays on purpose is not.
    bool goal = true;
};

void printRows(const std::vector<Row>& rows, int repetitions) {
    std::printf("\nMedian of %d runs each, ours and the reference alternating (wall time)\n", repetitions);
    std::printf("  %-44s %12s %14s %7s\n", "measurement", "mirrorQueue", "reference", "ratio");
    for (const Row& r : rows)
        std::printf("  %-44s %9.1f ms %11.1f ms %7.2f\n", r.what.c_str(), r.ours, r.reference,
                    r.ours / r.reference);
    std::printf("  (goal: ratio at most 1.20 where the reference does the same work)\n");
    for (const Row& r : rows) {
        std::string what = r.what;
        // Drops the indentation, which has a meaning only in the table above: "  first 500"
        // becomes "first 500".
        what.erase(0, what.find_first_not_of(' '));
        std::printf("TABLE|Mirroring: %s, against the reference client|%.1f ms vs %.1f ms: ratio %.2f|%s\n",
                    what.c_str(), r.ours, r.reference, r.ours / r.reference, r.goal ? "≤ 1.2" : "—");
    }
}

// --- The two measurements ---------------------------------------------------------------------------

Row inPlace(test::DevCloud& cloud, int repetitions) {
    const QString token =
        seedQueue(cloud, QStringLiteral("inplace"), kInPlaceItems, QStringLiteral("loaded"));
    // Shared by all passes of this measurement, because the manifest written while filling the
    // folder must still be there for the later ones.
    Services services;
    QTemporaryDir folder;
    const engine::ConfigPtr config = configFor(cloud.baseUrl(), token, folder.path());
    // A function rather than a value, since runPass uses up the set it is given.
    const auto deps = [&] { return engine::makeMirrorDeps(services.bridge, services.config, config); };
    // Untimed. It must write all 1,000 files; from then on a pass over the same folder must write
    // none.
    expectClean(runPass(deps()), kInPlaceItems, "filling the folder");

    Reference reference(cloud.baseUrl(), token.toUtf8());
    std::vector<double> ours;
    std::vector<double> theirs;
    // Forgets the requests of the seeding and filling, so that the count below covers the timed
    // runs alone.
    cloud.clearRequests();
    for (int i = 0; i < repetitions; ++i) {
        auto t = Clock::now();
        expectClean(runPass(deps()), 0, "pass in place");
        ours.push_back(msSince(t));
        t = Clock::now();
        // Looks at the folder our own pass filled, so both sides check the same files.
        if (test::runTask(reference.checkInPlace(folder.path()), kWatchdogMs) != kInPlaceItems)
            throw std::runtime_error("reference: files missing");
        theirs.push_back(msSince(t));
    }
    // Five repetitions should give 10 requests. The figure is only printed; a different one does
    // not stop the run.
    const int requests = static_cast<int>(cloud.requests().size());
    std::printf("in place: %d bridge requests in %d runs of each client (expected %d: one queue GET each)\n",
                requests, repetitions, 2 * repetitions);

    StepTimes steps;
    const auto t = Clock::now();
    expectClean(runPass(instrumented(deps(), &steps)), 0, "instrumented pass");
    printSteps("mirrorQueue, 1,000 items in place", steps, msSince(t));
    // The timed runs above have already added to these totals.
    reference.times = {};
    const auto r = Clock::now();
    test::runTask(reference.checkInPlace(folder.path()), kWatchdogMs);
    const double refMs = msSince(r);
    // Supplies the counts the reference client does not keep: one queue request and 1,000 stat()
    // calls.
    for (auto& [step, ms] : reference.times.ms)
        reference.times.calls[step] = step == "stat" ? kInPlaceItems : 1;
    printSteps("reference, 1,000 items in place", reference.times, refMs);
    return {"1,000 items in place (no events)", median(ours), median(theirs)};
}

std::vector<Row> fresh(test::DevCloud& cloud, int repetitions) {
    // Seeded once for all runs. Only the local side starts afresh each time, and each run must
    // bring in all 500 items again.
    const QString token = seedQueue(cloud, QStringLiteral("fresh"), kFreshItems, QStringLiteral("queued"));
    Reference reference(cloud.baseUrl(), token.toUtf8());
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> durable;
    for (int i = 0; i < repetitions; ++i) {
        {
            Services services; // a fresh data folder: an empty manifest store
            QTemporaryDir folder;
            const engine::ConfigPtr config = configFor(cloud.baseUrl(), token, folder.path());
            // Building the services and the folder is left out of the time; so is removing them,
            // which happens after the figure is stored.
            const auto t = Clock::now();
            expectClean(runPass(engine::makeMirrorDeps(services.bridge, services.config, config)),
                        kFreshItems, "first mirroring");
            ours.push_back(msSince(t));
        }
        // Each variant gets an empty folder of its own, first the plain write, then the one with
        // fsync.
        for (const bool sync : {false, true}) {
            QTemporaryDir folder;
            const auto t = Clock::now();
            if (test::runTask(reference.mirrorFresh(folder.path(), sync), kWatchdogMs) != kFreshItems)
                throw std::runtime_error("reference: files missing");
            (sync ? durable : theirs).push_back(msSince(t));
        }
        cloud.clearRequests(); // the cloud logs every request; keep its memory flat
    }

    StepTimes steps;
    {
        Services services;
        QTemporaryDir folder;
        const engine::ConfigPtr config = configFor(cloud.baseUrl(), token, folder.path());
        const auto t = Clock::now();
        expectClean(
            runPass(instrumented(engine::makeMirrorDeps(services.bridge, services.config, config), &steps)),
            kFreshItems, "instrumented first mirroring");
        printSteps("mirrorQueue, first mirroring of 500 items", steps, msSince(t));
    }
    reference.times = {};
    QTemporaryDir folder;
    const auto r = Clock::now();
    test::runTask(reference.mirrorFresh(folder.path(), false), kWatchdogMs);
    const double refMs = msSince(r);
    for (auto& [step, ms] : reference.times.ms)
        reference.times.calls[step] = step == "GET queue" ? 1 : kFreshItems;
    printSteps("reference, first mirroring of 500 items", reference.times, refMs);
    // Without this reset the plain "QFile write" step would turn up in the fsync table as well.
    reference.times = {};
    QTemporaryDir durableFolder;
    const auto d = Clock::now();
    test::runTask(reference.mirrorFresh(durableFolder.path(), true), kWatchdogMs);
    const double durableMs = msSince(d);
    for (auto& [step, ms] : reference.times.ms)
        reference.times.calls[step] = step == "GET queue" ? 1 : kFreshItems;
    printSteps("reference with fsync, first mirroring of 500 items", reference.times, durableMs);
    cloud.clearRequests();

    // Every design file is written durably; against a plain write the row shows what that costs.
    return {{"first mirroring of 500 items", median(ours), median(theirs), false},
            {"  first 500, reference also fsyncs file and folder", median(ours), median(durable)}};
}

} // namespace

int main(int argc, char** argv) {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the credential store uses its fallback file
    QCoreApplication app(argc, argv);
    // Text that is no number reads as 0 and is raised to 1, as is a negative count: "20" gives 20,
    // "abc" gives 1, and no argument gives 5.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // "in-place" alone: many repetitions of the first measurement, for a profiler.
    const bool inPlaceOnly = argc > 2 && std::strcmp(argv[2], "in-place") == 0;
    try {
        // Lives inside the try block, so it is destroyed on a failure too, before the message is
        // printed.
        test::DevCloud cloud;
        cloud.start();
        std::vector<Row> rows{inPlace(cloud, repetitions)};
        if (!inPlaceOnly)
            for (Row& row : fresh(cloud, repetitions))
                rows.push_back(std::move(row));
        // Reached only when each measurement has succeeded; after a failure there is no summary,
        // just the message and exit code 1.
        printRows(rows, repetitions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mirror_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
