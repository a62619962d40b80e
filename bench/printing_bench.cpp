// Labels per second through the printPdf command against the `lp` command on the same queue of a
// private scheduler, and the print worker's round trip for a trivial job.
//
//   ninja -C <build> printing_bench && <build>/bench/printing_bench

#include "coro.h"
#include "cups_scheduler.h"
#include "host/command_table.h"
#include "printing/handlers.h"
#include "printing/worker.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

constexpr const char* kQueue = "bench_labels";

// Not owned: main keeps the scheduler in a unique_ptr and sets this before the benchmarks run,
// since LpCommand dereferences it without a check.
nv::test::CupsScheduler* scheduler = nullptr;

// A label-sized document: a PDF header and padding to 30 KB, which a raw queue passes on as it is.
QByteArray labelPdf() {
    QByteArray pdf = "%PDF-1.4\n";
    // The 6 is the length of the trailer appended next: 30720 - 9 for the header - 6 leaves 30705
    // bytes of padding, so the document is exactly 30 KB.
    pdf.append(30 * 1024 - pdf.size() - 6, 'x');
    pdf.append("\n%%EOF");
    return pdf;
}

// The byte array, the arguments and the command table are built once before the loop, so only the
// command's invocation is timed.
void PrintPdfCommand(benchmark::State& state) {
    QJsonArray bytes;
    for (const char c : labelPdf())
        bytes.append(static_cast<unsigned char>(c));
    const QJsonObject args{{"printer", kQueue}, {"pdf", bytes}, {"widthMm", 100}, {"heightMm", 150}};
    nv::host::CommandTable table;
    for (auto _ : state) {
        const auto result = nv::test::runTask(table.invoke(QStringLiteral("print_pdf"), args));
        if (!result.ok()) {
            state.SkipWithError(result.error().toStdString().c_str());
            break;
        }
    }
    // kIsRate divides the count by the measured time, which is wall time under UseRealTime: 300
    // iterations in 3 s give 100 labels/s.
    state.counters["labels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void LpCommand(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = dir.filePath("label.pdf");
    {
        // The inner scope closes the file, and so flushes it, before the first lp reads it.
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(labelPdf());
    }
    for (auto _ : state) {
        QProcess lp;
        // Each iteration pays for starting a process. The media size matches the 100 by 150 mm
        // that PrintPdfCommand passes.
        lp.start(QStringLiteral("lp"), {QStringLiteral("-h"), scheduler->server(), QStringLiteral("-d"),
                                        QString::fromLatin1(kQueue), QStringLiteral("-o"),
                                        QStringLiteral("media=Custom.100x150mm"), file});
        if (!lp.waitForFinished() || lp.exitCode() != 0) {
            state.SkipWithError("lp failed");
            break;
        }
    }
    state.counters["labels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The worker is spawned once outside the loop, so its start-up is not part of the round trip.
void WorkerRoundTrip(benchmark::State& state) {
    auto worker = nv::printing::PrintWorker::spawn();
    if (!worker.ok()) {
        state.SkipWithError("no worker");
        return;
    }
    for (auto _ : state) {
        auto answer = nv::test::runTask(worker.value()->run(std::function<int()>([] { return 1; })));
        benchmark::DoNotOptimize(answer);
    }
}

// The same handing-over on the calling thread alone: what remains is the worker's share.
void DirectCall(benchmark::State& state) {
    const std::function<int()> operation = [] { return 1; };
    for (auto _ : state) {
        // The lambda's captures live in the closure, not in the coroutine's frame; the temporary
        // closure lasts until the end of this full expression, by which time runTask has returned.
        auto answer = nv::test::runTask([&]() -> QCoro::Task<int> { co_return operation(); }());
        benchmark::DoNotOptimize(answer);
    }
}

// Wall time counts here because much of the work happens outside the calling thread, where its CPU
// time would miss it.
BENCHMARK(PrintPdfCommand)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(LpCommand)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(WorkerRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DirectCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto cups = std::make_unique<nv::test::CupsScheduler>();
    if (!cups->start() || !cups->addRawQueue(QString::fromLatin1(kQueue))) {
        std::fprintf(stderr, "scheduler: %s\n", qPrintable(cups->lastError()));
        return 1;
    }
    scheduler = cups.get();
    if (!nv::printing::init().ok())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
