// Main-thread cost of one mirroring pass when half the queue turns over: of `n` queued items, half are
// new and half already in the folder, against an `n`-entry manifest whose other half left the queue.
// Every deletion and every new item asks which queued item holds its name on the drive. The folder,
// the cloud and the manifest answer at once from memory, so only the pass's own work is measured; the
// pass over 500 items is the reference for the one over 5,000 (goal: at most 50 ms, and ten times
// the reference at most as the work grows with the items).
//
//   ninja -C <build> name_matching_bench && <build>/bench/name_matching_bench

#include "engine/mirror_queue.h"

#include "coro.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace {

using nv::engine::Manifest;

QString nameOf(int i) {
    return QStringLiteral("Order-%1 Rose.pes").arg(i);
}

QCoro::Task<QJsonValue> answer(QJsonValue value) {
    co_return value;
}
QCoro::Task<QByteArray> bytes() {
    co_return QByteArray("design");
}
QCoro::Task<void> done() {
    co_return;
}
QCoro::Task<QSet<QString>> listing(QSet<QString> names) {
    co_return names;
}
QCoro::Task<QString> drive() {
    co_return QStringLiteral("uuid:bench");
}
QCoro::Task<bool> driveNames() {
    co_return true;
}
QCoro::Task<Manifest> manifest(Manifest manifest) {
    co_return manifest;
}

// The queue holds items n/2 … 3n/2 - 1; the manifest and the folder hold items 0 … n - 1.
struct Turnover {
    QJsonValue queue;
    Manifest manifest;
    QSet<QString> folder;

    explicit Turnover(int n) {
        QJsonArray items;
        for (int i = n / 2; i < n / 2 + n; ++i)
            items.append(QJsonObject{{QStringLiteral("id"), QString::number(i)},
                                     {QStringLiteral("filename"), nameOf(i)},
                                     {QStringLiteral("status"), QStringLiteral("loaded")}});
        queue = QJsonObject{{QStringLiteral("items"), items}};
        for (int i = 0; i < n; ++i) {
            manifest.insert(QString::number(i), nameOf(i));
            folder.insert(nameOf(i));
        }
    }

    nv::engine::MirrorDeps deps() const {
        nv::engine::MirrorDeps deps;
        deps.api.queue = [this] { return answer(queue); };
        deps.api.file = [](QString) { return bytes(); };
        deps.api.loaded = [](QString) { return done(); };
        deps.fs.write = [](QString, QByteArray) { return done(); };
        deps.fs.remove = [](QString) { return done(); };
        deps.fs.files = [this] { return listing(folder); };
        deps.fs.drive = [] { return drive(); };
        deps.fs.driveNames = [] { return driveNames(); };
        deps.manifest.load = [this](std::optional<QString>) { return ::manifest(manifest); };
        deps.manifest.save = [](QString, Manifest) { return done(); };
        return deps;
    }
};

void PassWithTurnover(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Turnover turnover(n);
    for (auto _ : state) {
        const nv::engine::SyncResult result =
            nv::test::runTask(nv::engine::mirrorQueue(turnover.deps(), std::nullopt));
        if (result.written != n / 2 || result.removed != n / 2)
            state.SkipWithError("the pass did not mirror the queue");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(PassWithTurnover)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A line per file written or deleted would measure the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("nordvane.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
