// Latency of label printing as the program composes it, against a private CUPS scheduler and the
// development cloud (port 3030):
//   label_submit_ms       — from the label run requested at the end of a sync cycle to the label's
//                           job in the spooler (the moment printPdf answers its job id);
//   label_ack_ms          — from the job's submission to the cloud recording the label as printed
//                           (its own clock; same machine). A raw queue completes the job at once, so
//                           this bounds the time from completion to acknowledgement from above.
//   label_ack_released_ms — the job held by its queue and released at moments spread over two recheck
//                           periods: from its completion (seen by a thread that asks the scheduler
//                           every few milliseconds) to the acknowledgement, over every timer phase.
// Goal for both acknowledgement rows: within the 3 s recheck plus 100 ms.
//
//   ninja -C <release build> label_latency_bench && <release build>/bench/label_latency_bench [runs]

#include "async/qt_clock.h"
#include "coro.h"
#include "cups_scheduler.h"
#include "devcloud.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/label_deps.h"
#include "engine/native_command_client.h"
#include "host/command_table.h"
#include "labels/label_scheduler.h"
#include "net/curl_http_client.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/system_info.h"
#include "printing/handlers.h"

#include <cups/cups.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace nv;
using engine::LabelDeps;

constexpr int kPatienceMs = 60000;
constexpr const char* kQueue = "bench_labels";
constexpr const char* kHeldQueue = "bench_held_labels";

qint64 wallMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The job's IPP state, asked on this thread's own connection to the scheduler; 0 when unreadable.
int jobState(int jobId) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    std::unique_ptr<ipp_t, decltype(&ippDelete)> response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"),
                                                          &ippDelete);
    if (!response)
        return 0;
    ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    return state ? ippGetInteger(state, 0) : 0;
}

// Watches one job from its own thread and notes the wall-clock time at which it is seen completed.
class CompletionWatch {
public:
    explicit CompletionWatch(int jobId)
        : m_thread([this, jobId] {
            while (!m_stop) {
                if (jobState(jobId) == IPP_JSTATE_COMPLETED) {
                    m_completedAt = wallMs();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }) {}
    ~CompletionWatch() {
        m_stop = true;
        m_thread.join();
    }
    qint64 completedAt() const { return m_completedAt; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_completedAt{0};
    std::thread m_thread;
};

struct Submission {
    QString jobId;
    qint64 elapsedMs = -1; // since the label run was requested
    qint64 at = 0;         // wall clock
};

QCoro::Task<QString>
timedPrint(std::function<QCoro::Task<QString>(QByteArray, std::optional<engine::LabelSize>)> print,
           QByteArray pdf, std::optional<engine::LabelSize> size, const QElapsedTimer* since,
           Submission* noted) {
    QString jobId = co_await print(std::move(pdf), size);
    noted->elapsedMs = since->elapsed();
    noted->at = wallMs();
    noted->jobId = jobId;
    co_return jobId;
}

QCoro::Task<void> nothing() {
    co_return;
}

// The label scheduling of the session over the real bridge client, store and clock.
struct LabelSide {
    explicit LabelSide(engine::ConfigPtr snapshot)
        : config(std::move(snapshot)) {
        labels::LabelSchedulerHost host;
        host.config = [this] { return config; };
        host.makeLabelDeps = [this](engine::ConfigPtr cfg) {
            LabelDeps deps = engine::makeLabelDeps(bridge, native, store, clock, std::move(cfg));
            deps.print = [this, inner = deps.print](QByteArray pdf, std::optional<engine::LabelSize> size) {
                return timedPrint(inner, std::move(pdf), size, &requested, &submission);
            };
            return deps;
        };
        host.lastSyncErrors = [this] { return &errors; };
        host.renderStatus = [] {};
        host.unauthorized = [] { return nothing(); };
        host.syncNow = [](QString) { return nothing(); };
        host.setPendingLabelCount = [](int) {};
        scheduler = std::make_unique<labels::LabelScheduler>(std::move(host), clock);
    }

    QTemporaryDir data;
    async::QtClock clock;
    net::CurlHttpClient http;
    platform::QtSystemInfo system;
    host::CommandTable commands;
    platform::JsonFileStore file{data.filePath("config.json")};
    platform::KeychainCredentialStore credentials{"com.nordvane.link.bench", data.filePath("device-token")};
    engine::ConfigStore store{file, credentials};
    engine::BridgeClient bridge{http, system, clock};
    engine::NativeCommandClient native{commands};
    engine::ConfigPtr config;
    std::unique_ptr<labels::LabelScheduler> scheduler;

    QElapsedTimer requested;
    Submission submission;
    QStringList errors;
};

qint64 printedAt(test::DevCloud& cloud, const QString& itemId) {
    for (const QJsonValue& label : cloud.state()["printedLabels"].toArray())
        if (label["itemId"].toString() == itemId)
            return static_cast<qint64>(label["printedAt"].toDouble());
    return 0;
}

struct Sample {
    qint64 submitMs = 0;
    qint64 ackMs = 0;
};

// Releases a held job; the event loop keeps running meanwhile.
void release(const QString& jobId) {
    QProcess lp;
    lp.start(QStringLiteral("lp"),
             {QStringLiteral("-i"), jobId, QStringLiteral("-H"), QStringLiteral("resume")});
    if (!QTest::qWaitFor([&] { return lp.state() == QProcess::NotRunning; }, kPatienceMs) ||
        lp.exitCode() != 0)
        throw std::runtime_error("lp could not release job " + jobId.toStdString());
}

// One label from the cloud to the acknowledgement. With `releaseAfterMs` the queue holds the job
// until then.
Sample oneLabel(test::DevCloud& cloud, LabelSide& side, const QString& machine, int run,
                std::optional<int> releaseAfterMs = {}) {
    const QString item = cloud.addOrder(machine, QStringLiteral("Run%1.pes").arg(run))["id"].toString();
    cloud.addLabel(item, 100, 150);
    side.config->printerName = QString::fromLatin1(releaseAfterMs ? kHeldQueue : kQueue);
    side.submission = {};
    side.requested.start();
    side.scheduler->requestLabelRun();
    if (!QTest::qWaitFor([&] { return side.submission.elapsedMs >= 0; }, kPatienceMs))
        throw std::runtime_error("the label never reached the spooler");
    std::optional<CompletionWatch> watch;
    if (releaseAfterMs) {
        QTest::qWait(*releaseAfterMs);
        watch.emplace(side.submission.jobId.toInt()); // the job is still held: its completion is seen
        release(side.submission.jobId);
    }
    qint64 ackAt = 0;
    if (!QTest::qWaitFor([&] { return (ackAt = printedAt(cloud, item)) != 0; }, kPatienceMs))
        throw std::runtime_error("the label was never acknowledged");
    if (watch && !QTest::qWaitFor([&] { return watch->completedAt() != 0; }, kPatienceMs))
        throw std::runtime_error("the job was never seen completed");
    // Let the pass that acknowledged it end before the next label arrives.
    if (!QTest::qWaitFor([&] { return !side.scheduler->recheckArmed() && !side.scheduler->labelRunActive(); },
                         kPatienceMs))
        throw std::runtime_error("the rechecks did not stop");
    if (!side.errors.isEmpty())
        throw std::runtime_error(side.errors.join(u'\n').toStdString());
    return {side.submission.elapsedMs, ackAt - (watch ? watch->completedAt() : side.submission.at)};
}

struct Summary {
    double median;
    qint64 max;
};

Summary printRow(const char* name, std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median =
        n % 2 ? static_cast<double>(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    std::printf("%s median=%.1f min=%lld max=%lld runs=%zu\n", name, median,
                static_cast<long long>(values.front()), static_cast<long long>(values.back()), n);
    return {median, values.back()};
}

void tableRow(const char* what, const Summary& summary, const char* goal) {
    std::printf("TABLE|%s|%.0f ms median, %lld ms at most|%s\n", what, summary.median,
                static_cast<long long>(summary.max), goal);
}

} // namespace

int main(int argc, char** argv) {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the credential store uses its fallback file
    qunsetenv("LPDEST");
    qunsetenv("PRINTER");
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    try {
        test::CupsScheduler spooler;
        if (!spooler.start() || !spooler.addRawQueue(QString::fromLatin1(kQueue)) ||
            !spooler.addRawQueue(QString::fromLatin1(kHeldQueue),
                                 {QStringLiteral("-o"), QStringLiteral("job-hold-until-default=indefinite")}))
            throw std::runtime_error("scheduler: " + spooler.lastError().toStdString());
        // The worker's first libcups call reads CUPS_SERVER, which the scheduler has set.
        if (!printing::init().ok())
            throw std::runtime_error("no print worker");
        test::DevCloud cloud;
        cloud.start();
        const QString machine =
            cloud.addMachine(QStringLiteral("Brother PR1055X"), QStringLiteral("PES"))["id"].toString();
        auto config = std::make_shared<engine::LinkConfig>();
        config->serverUrl = cloud.baseUrl();
        config->deviceToken = cloud.pairedDevice(machine);
        config->machineId = machine;
        LabelSide side(config);

        oneLabel(cloud, side, machine, 0); // warm-up: connections, the worker, the scheduler's caches
        std::vector<qint64> submit;
        std::vector<qint64> ack;
        std::vector<qint64> ackHeld;
        for (int run = 1; run <= runs; ++run) {
            const Sample sample = oneLabel(cloud, side, machine, run);
            submit.push_back(sample.submitMs);
            ack.push_back(sample.ackMs);
        }
        // Release moments spread evenly over two recheck periods, so every phase of the timer is met.
        for (int run = 1; run <= runs; ++run) {
            const int releaseAfterMs =
                static_cast<int>(200 + (2 * labels::LabelScheduler::kRecheckDelayMs * run) / (runs + 1));
            ackHeld.push_back(oneLabel(cloud, side, machine, runs + run, releaseAfterMs).ackMs);
        }
        const Summary submitted = printRow("label_submit_ms", submit);
        const Summary acknowledged = printRow("label_ack_ms", ack);
        const Summary released = printRow("label_ack_released_ms", ackHeld);
        const auto goal = static_cast<long long>(labels::LabelScheduler::kRecheckDelayMs + 100);
        std::printf("label_ack_goal_ms=%lld\n", goal);
        const QByteArray within = QStringLiteral("≤ %1 ms").arg(goal).toUtf8();
        tableRow("Label: label run after a sync cycle to the job in the spooler", submitted, "—");
        tableRow("Label: job completing at once, submission to acknowledgement", acknowledged,
                 within.constData());
        tableRow("Label: held job released, completion to acknowledgement", released, within.constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "label_latency_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
