// Peak memory growth while checking a large file named as a design: 64 MiB of JSON-looking text
// ("[0,0,0,…]"), and a 64 MiB and a 256 MiB PES design (a real design padded at its end, which a PES
// reader leaves alone). Each is read from disk as the mirroring pass reads it and then checked on the
// check's own thread; the reference in the same run is reading the same file alone.
//
//   ninja -C <build> design_check_memory_bench && <build>/bench/design_check_memory_bench
//
// Each measurement runs in a child process of its own, so that one measurement's peak cannot hide the
// next. The growth is the peak resident size (VmHWM, reset through /proc/self/clear_refs once the file
// is on disk) less the resident size at that moment. Rows are also printed as
// "TABLE|measurement|figure|goal".

#include "process_memory.h"

#include "coro.h"
#include "design_writers/sample_designs.h"
#include "engine/design_gate.h"

#include <QCoreApplication>
#include <QFile>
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

struct Case {
    const char* name;
    bool json;
    int mib;
};

constexpr Case kCases[] = {
    {"JSON-looking text", true, 64},
    {"PES design", false, 64},
    {"PES design", false, 256},
};

// Writes the case's file in pieces, never holding it whole.
void writeFile(const QString& path, const Case& c) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    const qint64 size = c.mib * kMiB;
    if (c.json) {
        QByteArray piece;
        for (qint64 i = 0; i < kMiB / 2; ++i)
            piece += ",0";
        file.write("[0");
        for (qint64 written = 2; written < size; written += piece.size())
            file.write(piece.first(std::min(piece.size(), size - 1 - written)));
        file.write("]");
    } else {
        const QByteArray design = design_writers::sampleDesign(designs::Format::Pes, u"big");
        file.write(design);
        const QByteArray zeros(kMiB, '\0');
        for (qint64 written = design.size(); written < size; written += zeros.size())
            file.write(zeros.first(std::min(zeros.size(), size - written)));
    }
}

// The growth in bytes while reading (and, with `check`, checking) the file of case `index`.
qint64 measure(int index, bool check) {
    const Case& c = kCases[index];
    QTemporaryDir dir;
    const QString path = dir.filePath(c.json ? QStringLiteral("answer.pes") : QStringLiteral("big.pes"));
    writeFile(path, c);

    const qint64 before = statusBytes("VmRSS");
    resetPeak();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    const QByteArray bytes = file.readAll();
    if (bytes.size() != c.mib * kMiB)
        throw std::runtime_error("the file is not whole");
    if (check) {
        const designs::DesignVerdict verdict = test::runTask(
            engine::checkOffThread(bytes, QStringLiteral("pes"), QStringLiteral("big.pes")), 600000);
        const auto expected =
            c.json ? designs::DesignVerdict::Kind::Refused : designs::DesignVerdict::Kind::Ok;
        if (verdict.kind != expected)
            throw std::runtime_error("unexpected verdict: " + verdict.text.toStdString());
    }
    return statusBytes("VmHWM") - before;
}

double run(int index, bool check) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--one"), QString::number(index),
                 check ? QStringLiteral("check") : QStringLiteral("read")});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        throw std::runtime_error("measurement failed: " + child.readAllStandardError().toStdString());
    return child.readAllStandardOutput().trimmed().toDouble() / kMiB;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        if (argc > 3 && std::string(argv[1]) == "--one") {
            std::printf("%lld\n",
                        static_cast<long long>(measure(std::atoi(argv[2]), std::string(argv[3]) == "check")));
            return 0;
        }
        std::printf("Peak memory growth while checking a file named as a design (each in its own process)\n");
        for (int index = 0; index < int(std::size(kCases)); ++index) {
            const Case& c = kCases[index];
            const double read = run(index, false);
            const double checked = run(index, true);
            std::printf("  %3d MiB %-17s: read %7.1f MiB, read and checked %7.1f MiB (%.2f× the file)\n",
                        c.mib, c.name, read, checked, checked / c.mib);
            std::printf("TABLE|Checking %d MiB of %s: peak memory growth|%.1f MiB (%.2f× the file; reading "
                        "alone %.1f MiB)|≤ 1.5×\n",
                        c.mib, c.name, checked, checked / c.mib, read);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "design_check_memory_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
