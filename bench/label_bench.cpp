// Main-thread cost of the label side while the program idles: one printer monitor tick (poll,
// report check, view check) and one recheck pass over the in-flight ledger, against the reference
// of only reading and writing that ledger's JSON. Dependencies answer at once, so only our own work
// is measured.
//
//   ninja -C <build> label_bench && <build>/bench/label_bench

#include "labels/in_flight_ledger.h"
#include "labels/label_pipeline.h"
#include "labels/printer_monitor.h"

#include "coro.h"
#include "virtual_clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonObject>

namespace {

using nv::engine::PrinterState;
using nv::engine::PrinterStatus;

QCoro::Task<PrinterStatus> readyPrinter() {
    co_return PrinterStatus{QStringLiteral("Zebra_ZD421"), PrinterState::Ready, {}, 0};
}
QCoro::Task<nv::labels::StatusReportAnswer> printsHere() {
    co_return nv::labels::StatusReportAnswer{true};
}
QCoro::Task<void> done() {
    co_return;
}

void MonitorTick(benchmark::State& state) {
    nv::test::VirtualClock clock;
    nv::labels::PrinterMonitorDeps deps;
    deps.printerName = [] { return std::optional<QString>(QStringLiteral("Zebra_ZD421")); };
    deps.status = [] { return readyPrinter(); };
    deps.ensureErrorPolicy = [] { return done(); };
    deps.resumePrinter = [](bool) { return done(); };
    deps.report = [](std::optional<PrinterStatus>) { return printsHere(); };
    deps.onChange = [](const nv::labels::PrinterView&) {};
    nv::labels::PrinterMonitor monitor(std::move(deps), clock);
    monitor.start();
    for (auto _ : state)
        clock.advance(nv::labels::PrinterMonitor::kTickMs);
    monitor.stop();
}

// A ledger of `count` labels whose jobs are still printing.
QJsonObject liveLedger(int count) {
    nv::labels::InFlightLedger ledger;
    for (int i = 0; i < count; ++i)
        ledger.insert(QStringLiteral("item-%1").arg(i),
                      nv::labels::InFlightEntry{QString::number(1000 + i), QStringLiteral("Zebra_ZD421"),
                                                1781000000000 + i, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt});
    return nv::labels::toJson(ledger);
}

QCoro::Task<QJsonObject> load(const QJsonObject* stored) {
    co_return QJsonObject(*stored);
}
QCoro::Task<QString> printing() {
    co_return QStringLiteral("printing");
}

void RecheckPass(benchmark::State& state) {
    const QJsonObject stored = liveLedger(static_cast<int>(state.range(0)));
    nv::engine::LabelDeps deps;
    deps.loadInFlight = [&stored] { return load(&stored); };
    deps.saveInFlight = [](QJsonObject) { return done(); };
    deps.jobState = [](QString, std::optional<QString>) { return printing(); };
    deps.markPrinted = [](QString) { return done(); };
    deps.now = [] { return qint64(1781000001000); };
    auto cfg = std::make_shared<nv::engine::LinkConfig>();
    cfg->deviceToken = QStringLiteral("token");
    nv::labels::LabelPipeline pipeline;
    for (auto _ : state) {
        const auto check = nv::test::runTask(pipeline.checkInFlight(cfg, deps));
        benchmark::DoNotOptimize(check.live);
    }
}

// The floor of a pass: reading the stored ledger and writing it back.
void LedgerJsonRoundTrip(benchmark::State& state) {
    const QJsonObject stored = liveLedger(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const QJsonObject written = nv::labels::toJson(nv::labels::ledgerFromJson(stored).ledger);
        benchmark::DoNotOptimize(written);
    }
}

} // namespace

BENCHMARK(MonitorTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(RecheckPass)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(LedgerJsonRoundTrip)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
