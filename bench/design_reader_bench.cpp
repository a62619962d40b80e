// Reading and checking a 100,000-stitch design of each format (goal: at most 5 ms each), against the
// reference of only hashing the same bytes, which the check does too.
//
//   ninja -C <build> design_reader_bench && <build>/bench/design_reader_bench

#include "design_writers/sample_designs.h"
#include "designs/design_check.h"
#include "designs/design_reader.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>

#include <map>

namespace {

using nv::designs::Format;

constexpr qsizetype kStitches = 100'000;

// Each format's file is written once, on first request, and shared by the three benchmarks, so
// they measure identical bytes. The reference stays valid as later formats are added, because map
// nodes do not move.
const QByteArray& design(Format format) {
    static std::map<Format, QByteArray> designs;
    // `made` is true just for a format's first call; later calls find the entry and skip the
    // costly writing.
    auto [at, made] = designs.try_emplace(format);
    if (made)
        at->second =
            nv::design_writers::writeDesign(format, nv::design_writers::samplePlan(format, 7, kStitches));
    return at->second;
}

// Undoes the cast in EachFormat, so the argument must be an enumerator's value.
Format formatOf(const benchmark::State& state) {
    return static_cast<Format>(state.range(0));
}

void Read(benchmark::State& state) {
    // Fetched ahead of the loop, which keeps generating the design out of the timing.
    const QByteArray& bytes = design(formatOf(state));
    for (auto _ : state) {
        auto read = nv::designs::readDesign(bytes);
        if (!read.ok())
            state.SkipWithError("the design does not read");
        // Keeps the optimizer from dropping a result nobody uses.
        benchmark::DoNotOptimize(read);
    }
    state.SetLabel(nv::designs::formatName(formatOf(state)).toStdString());
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void Check(benchmark::State& state) {
    const QByteArray& bytes = design(formatOf(state));
    // One lower-case name serves as both the format argument and the file extension, so the two
    // agree.
    const QString machine = nv::designs::formatName(formatOf(state)).toLower();
    const QString name = QStringLiteral("design.") + machine;
    for (auto _ : state) {
        auto verdict = nv::designs::checkDesign(bytes, machine, name);
        if (verdict.kind != nv::designs::DesignVerdict::Kind::Ok)
            state.SkipWithError("the design is not accepted");
        benchmark::DoNotOptimize(verdict);
    }
    state.SetLabel(nv::designs::formatName(formatOf(state)).toStdString());
}

// Hashes the same cached bytes as Check, so Check's time less this one approximates its work
// beyond hashing.
void HashOnly(benchmark::State& state) {
    const QByteArray& bytes = design(formatOf(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    state.SetLabel(nv::designs::formatName(formatOf(state)).toStdString());
}

void EachFormat(benchmark::internal::Benchmark* benchmark) {
    for (const Format format : {Format::Pes, Format::Dst, Format::Exp, Format::Jef, Format::Vp3, Format::Xxx})
        benchmark->Arg(static_cast<int>(format));
    // The goal is in milliseconds; the library's default is nanoseconds.
    benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(Read)->Apply(EachFormat);
BENCHMARK(Check)->Apply(EachFormat);
BENCHMARK(HashOnly)->Apply(EachFormat);

} // namespace

BENCHMARK_MAIN();
