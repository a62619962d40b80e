// The pictures of the orders' designs, measured three ways in one run:
//  - drawing: the picture of a 100,000-stitch design (each of the six formats), the row's pair (1× and
//    2×, each also encoded as PNG) and the larger view, against reading the same design, which every
//    picture needs first; median CPU time;
//  - hostile drawing: a design of the most records a file may hold, 2,000,000 stitches zigzagging
//    across its extents, drawn for the larger view at 960 device pixels; median CPU time;
//  - the longest main-thread stall while six new orders with 100,000-stitch designs arrive on a shown
//    status screen, until every row shows its picture (a 1 ms timer's longest gap less its period),
//    beside the same timer's longest gap on an idle main thread over as long;
//  - an idle minute (CPU time of all threads and proportional memory at its end) of the status screen
//    with six pictured orders, against the same screen without pictures, each in a process of its own.
//
//   ninja -C <build> design_picture_bench && <build>/bench/design_picture_bench [IDLE_SECONDS]
//       [--part drawing|hostile|stall|idle]
//
// Rows are also printed as "TABLE|measurement|figure|goal". Reads and writes only temporary folders;
// runs offscreen.
#include "async/qt_clock.h"
#include "coro.h"
#include "design_writers/sample_designs.h"
#include "designs/design_check.h"
#include "designs/design_painter.h"
#include "designs/design_reader.h"
#include "engine/bridge_client.h"
#include "engine/native_command_client.h"
#include "host/command_table.h"
#include "net/curl_http_client.h"
#include "platform/system_info.h"
#include "ui/app/page.h"
#include "ui/screens/status/design_picture_button.h"
#include "ui/screens/status/design_pictures.h"
#include "ui/screens/status/status_screen.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

using namespace nv;

constexpr qsizetype kStitches = 100'000;
const designs::Format kFormats[] = {designs::Format::Pes, designs::Format::Dst, designs::Format::Exp,
                                    designs::Format::Jef, designs::Format::Vp3, designs::Format::Xxx};

QByteArray bigDesign(designs::Format format, quint32 seed) {
    return design_writers::writeDesign(format, design_writers::samplePlan(format, seed, kStitches));
}

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The median CPU time of `runs` runs of `work` on this thread, in ms: on a machine shared with other
// work, its wall time would count theirs too.
double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> took;
    for (int i = 0; i < runs; ++i) {
        const double start = threadCpuMs();
        work();
        took.push_back(threadCpuMs() - start);
    }
    std::sort(took.begin(), took.end());
    return took[took.size() / 2];
}

void drawing() {
    double readMax = 0;
    double rowMax = 0;
    double viewMax = 0;
    double rowMin = 1e9;
    double oneMax = 0;
    double oneMin = 1e9;
    for (const designs::Format format : kFormats) {
        const QByteArray bytes = bigDesign(format, 7);
        const double read = medianMs(15, [&] { (void)designs::readDesign(bytes); });
        const designs::ReadResult design = designs::readDesign(bytes);
        if (!design)
            throw std::runtime_error("the sample design does not read");
        // One row picture, the larger of the pair (2×, 72 px), drawn from the design as read.
        const double one = medianMs(15, [&] {
            const designs::DesignPainter painter(design.design());
            (void)painter.paint(ui::DesignPictures::kRowSide * 2, 2);
        });
        // The row's pair, as the worker draws it: both ratios, each also encoded as PNG for the cache.
        const double row = medianMs(15, [&] {
            const designs::DesignPainter painter(design.design());
            for (const int ratio : {1, 2}) {
                const QImage image = painter.paint(ui::DesignPictures::kRowSide * ratio, ratio);
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                image.save(&buffer, "PNG");
            }
        });
        const double view = medianMs(9, [&] {
            const designs::DesignPainter painter(design.design());
            (void)painter.paint(ui::DesignPictures::kViewSide, 1);
        });
        std::printf(
            "  %s, %lld stitches: read %.2f ms, one row picture %.2f ms, row picture pair with PNG %.2f "
            "ms, larger view %.2f ms\n",
            qPrintable(designs::formatName(format)), static_cast<long long>(design.design().stitchCount),
            read, one, row, view);
        readMax = std::max(readMax, read);
        oneMax = std::max(oneMax, one);
        oneMin = std::min(oneMin, one);
        rowMax = std::max(rowMax, row);
        rowMin = std::min(rowMin, row);
        viewMax = std::max(viewMax, view);
    }
    std::printf("TABLE|Picture of a 100,000-stitch design (72 px row picture), each of the six formats, CPU "
                "time (reading it: at most %.2f ms)|%.2f–%.2f ms|≤ 20 ms\n",
                readMax, oneMin, oneMax);
    std::printf("TABLE|The worker's whole row job: 1× and 2× pictures, each encoded as PNG|%.2f–%.2f ms|—\n",
                rowMin, rowMax);
    std::printf(
        "TABLE|Picture of a 100,000-stitch design: the larger view (480 px), slowest format|%.2f ms|—\n",
        viewMax);
}

// 2,000,000 stitches, each from one side of a 100 × 100 mm box to the other, creeping downwards: every
// stitch is a line across the whole picture.
designs::Design zigzag() {
    designs::Design design;
    design.threads = {designs::Rgb{0xc0, 0x39, 0x2b}};
    constexpr qsizetype kCount = designs::kMaxRecords;
    design.records.reserve(static_cast<std::size_t>(kCount) + 1);
    for (qsizetype i = 0; i < kCount; ++i)
        design.records.push_back({i % 2 == 0 ? 0 : 1000, static_cast<std::int32_t>(i * 1000 / kCount),
                                  designs::StitchKind::Stitch});
    design.records.push_back({0, 1000, designs::StitchKind::End});
    design.stitchCount = kCount;
    design.extents = designs::extentsOf(design.records);
    return design;
}

void hostileDrawing() {
    const designs::Design design = zigzag();
    const double took = medianMs(5, [&] {
        const designs::DesignPainter painter(design);
        (void)painter.paint(ui::DesignPictures::kViewSide * 2, 2);
    });
    // The worker's whole job for the larger view: both ratios, each encoded as PNG.
    const double job = medianMs(5, [&] {
        const designs::DesignPainter painter(design);
        for (const int ratio : {1, 2}) {
            const QImage image = painter.paint(ui::DesignPictures::kViewSide * ratio, ratio);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
    });
    std::printf("TABLE|Picture of a 2,000,000-stitch design zigzagging across its extents, 960 px (CPU time)|"
                "%.1f ms|≤ 200 ms\n",
                took);
    std::printf(
        "TABLE|The same design, the worker's whole job for the larger view: 480 and 960 px, each encoded "
        "as PNG|%.1f ms|—\n",
        job);
}

// Everything a status screen with pictures needs: the real file thread behind the command table.
struct Screen {
    QTemporaryDir folder;
    QTemporaryDir data;
    async::QtClock clock;
    net::CurlHttpClient http;
    host::CommandTable commands;
    platform::QtSystemInfo system;
    engine::BridgeClient bridge{http, system, clock};
    engine::NativeCommandClient native{commands};
    std::unique_ptr<ui::DesignPictures> pictures;
    engine::LinkConfig config;
    engine::LastSync lastSync;
    engine::SyncState sync;
    labels::PrinterView printer;
    updater::UpdateState update;
    std::unique_ptr<ui::StatusScreen> screen;

    explicit Screen(bool withPictures) {
        if (withPictures)
            pictures = std::make_unique<ui::DesignPictures>(native, data.filePath("pictures"));
        config.targetDir = folder.path();
        config.machineName = QStringLiteral("Brother PR680W");
        lastSync.at = 1'781'000'000'000;
        lastSync.result = engine::SyncResult{};
        lastSync.result->files = std::vector<engine::SyncFile>{};
        ui::StatusActions actions{[] {}, [] {}, [](QString) {}, [](QString) {}, [](QString, QString) {}};
        screen = std::make_unique<ui::StatusScreen>(actions, pictures.get());
        screen->resize(372, 900);
        apply();
        screen->show();
    }

    void addOrders() {
        int i = 0;
        for (const designs::Format format : kFormats) {
            const QString name =
                QStringLiteral("order-%1.%2").arg(i).arg(designs::formatName(format).toLower());
            const QByteArray bytes = bigDesign(format, 100 + static_cast<quint32>(i));
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                throw std::runtime_error("cannot write the design");
            file.close();
            const designs::DesignVerdict verdict =
                designs::checkDesign(bytes, designs::formatName(format).toLower(), name);
            lastSync.result->files->push_back(
                {QStringLiteral("item-%1").arg(i), name, true, false, {}, verdict.summary});
            ++i;
        }
        lastSync.at = *lastSync.at + 1000;
    }

    void apply() {
        screen->apply(ui::StatusModel{config, lastSync, sync, printer, 0, QStringLiteral("linux"), update,
                                      std::nullopt, std::nullopt});
    }

    bool allPictured() const {
        const auto buttons = screen->findChildren<ui::DesignPictureButton*>();
        return buttons.size() == 6 &&
               std::all_of(buttons.begin(), buttons.end(), [](auto* b) { return b->showsPicture(); });
    }
};

// The longest gap between the ticks of a 1 ms timer on the main thread while `work` runs, less the
// timer's period; `work` returns when it is done.
double longestGapDuring(const std::function<void()>& work) {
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
    longest = std::max(longest, since.nsecsElapsed());
    return std::max(0.0, longest / 1e6 - 1.0);
}

void runUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            throw std::runtime_error("the pictures did not arrive");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

// The main thread while six orders arrive: building, laying out and painting their rows (against the
// same without pictures) and, after it, the longest stall until every row shows its picture.
void stall() {
    {
        // Once before measuring: what the first screen of a process pays once (the style sheet, fonts,
        // the worker thread) is no part of what orders cost.
        Screen warmUp(true);
        warmUp.addOrders();
        warmUp.apply();
        warmUp.screen->repaint();
        runUntil([&] { return warmUp.allPictured(); }, 60000);
    }
    Screen pictured(true);
    QCoreApplication::processEvents();
    pictured.addOrders(); // written before: the files are on the drive when the sync tells of them
    QElapsedTimer took;
    took.start();
    double cpuAt = threadCpuMs();
    pictured.apply();
    QCoreApplication::processEvents(); // the new rows laid out
    pictured.screen->repaint();        // and painted
    const double rowsMs = took.nsecsElapsed() / 1e6;
    const double rowsCpu = threadCpuMs() - cpuAt;
    // Waited for in the event loop as it runs in the program, counted from the signal, so that the
    // watching itself costs the main thread nothing.
    QEventLoop arrival;
    int ready = 0;
    QObject::connect(pictured.pictures.get(), &ui::DesignPictures::ready, &arrival, [&] {
        if (++ready == 6)
            arrival.quit();
    });
    QTimer::singleShot(60000, &arrival, &QEventLoop::quit);
    const double cpuBefore = threadCpuMs();
    const double gap = longestGapDuring([&] { arrival.exec(); });
    const double mainCpu = threadCpuMs() - cpuBefore;
    if (!pictured.allPictured())
        throw std::runtime_error("a row shows no picture");
    const qint64 ms = std::max<qint64>(took.elapsed(), 200);
    // The reference: the same six orders arriving on a screen without pictures.
    Screen plain(false);
    QCoreApplication::processEvents();
    plain.addOrders();
    took.restart();
    cpuAt = threadCpuMs();
    plain.apply();
    QCoreApplication::processEvents();
    plain.screen->repaint();
    const double plainRowsMs = took.nsecsElapsed() / 1e6;
    const double plainRowsCpu = threadCpuMs() - cpuAt;
    const double idleCpuBefore = threadCpuMs();
    const double idle = longestGapDuring([&] {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    });
    const double idleCpu = threadCpuMs() - idleCpuBefore;
    std::printf(
        "  six orders of 100,000 stitches arrive: rows drawn in %.1f ms, %.1f ms of CPU (without pictures "
        "%.1f ms, %.1f ms of CPU); all pictured after %lld ms, %d drawn; meanwhile the main thread took "
        "%.1f ms of CPU, its longest stall %.1f ms (idle main thread over as long: %.1f ms of CPU, longest "
        "stall %.1f ms)\n",
        rowsMs, rowsCpu, plainRowsMs, plainRowsCpu, static_cast<long long>(ms), pictured.pictures->drawings(),
        mainCpu, gap, idleCpu, idle);
    std::printf(
        "TABLE|Main-thread stall while the pictures of six new orders (100,000 stitches each) arrive, "
        "after their rows are drawn|%.1f ms (idle main thread over as long: %.1f ms)|≤ 16 ms\n",
        gap, idle);
    std::printf("TABLE|Building and painting the six new rows on the main thread (CPU time), with pictures "
                "against without|%.1f ms vs %.1f ms|—\n",
                rowsCpu, plainRowsCpu);
}

long long cpuNs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000'000LL +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
}

// A figure of /proc/self/smaps_rollup in KiB: "Pss", or "Private" for the pages of this process
// alone (clean and dirty), which other processes mapping the same libraries do not change.
long long memoryKib(const QByteArray& what) {
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    long long kib = 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(what + ':') || (what == "Private" && line.startsWith("Private_")))
            kib += line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
    return kib;
}

// In a process of its own: the screen with six orders, pictured or not, idle for `seconds`.
int idleChild(bool withPictures, int seconds) {
    Screen s(withPictures);
    s.addOrders();
    s.apply();
    if (withPictures)
        runUntil([&] { return s.allPictured(); }, 60000);
    // Settled: what was drawn is on screen, the first paint done.
    QEventLoop settle;
    QTimer::singleShot(2000, &settle, &QEventLoop::quit);
    settle.exec();
    const int drawnBefore = s.pictures ? s.pictures->drawings() : 0;
    const long long privateBefore = memoryKib("Private");
    const long long before = cpuNs();
    const double mainBefore = threadCpuMs();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const long long cpu = cpuNs() - before;
    const int drawnDuring = (s.pictures ? s.pictures->drawings() : 0) - drawnBefore;
    const double mainCpu = threadCpuMs() - mainBefore;
    std::printf("RESULT|%.3f|%lld|%d|%lld|%.3f\n", cpu / 1e6 * 60.0 / seconds, memoryKib("Pss"), drawnDuring,
                memoryKib("Private") - privateBefore, mainCpu * 60.0 / seconds);
    return 0;
}

struct Idle {
    double cpuMsPerMinute = 0;
    double pssMib = 0;
    int drawn = 0;
    double privateGrowthMib = 0; // over the idle time
    double mainCpuMsPerMinute = 0;
};

Idle idleRun(bool withPictures, int seconds) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--idle"), withPictures ? QStringLiteral("pictures") : QStringLiteral("none"),
                 QString::number(seconds)});
    if (!child.waitForFinished((seconds + 120) * 1000) || child.exitCode() != 0)
        throw std::runtime_error("the idle run failed");
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT|"))
            continue;
        const QList<QByteArray> parts = line.split('|');
        return {parts.value(1).toDouble(), parts.value(2).toDouble() / 1024.0, parts.value(3).toInt(),
                parts.value(4).toDouble() / 1024.0, parts.value(5).toDouble()};
    }
    throw std::runtime_error("the idle run answered nothing");
}

void idle(int seconds) {
    const Idle none = idleRun(false, seconds);
    const Idle pictured = idleRun(true, seconds);
    for (const auto& [what, run] :
         {std::pair{"without pictures", none}, std::pair{"with pictures", pictured}})
        std::printf("  idle %d s, six orders %s: CPU %.2f ms/min (main thread %.2f ms/min), PSS %.1f MiB, "
                    "private memory %+.2f MiB over the time, %d drawn meanwhile\n",
                    seconds, what, run.cpuMsPerMinute, run.mainCpuMsPerMinute, run.pssMib,
                    run.privateGrowthMib, run.drawn);
    std::printf("TABLE|Idle minute, status screen with six orders: CPU time with pictures against without "
                "(main thread)|%.2f ms (%.2f ms) vs %.2f ms (%.2f ms)|no growth\n",
                pictured.cpuMsPerMinute, pictured.mainCpuMsPerMinute, none.cpuMsPerMinute,
                none.mainCpuMsPerMinute);
    std::printf("TABLE|Idle, status screen with six orders: proportional memory with pictures against "
                "without|%.1f MiB vs %.1f MiB|—\n",
                pictured.pssMib, none.pssMib);
    std::printf("TABLE|Idle minute with six pictured orders: growth of its private memory, pictures drawn|"
                "%+.2f MiB, %d|no growth, none\n",
                pictured.privateGrowthMib, pictured.drawn);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyleSheet(ui::styleSheet());
    try {
        const QStringList args = QCoreApplication::arguments();
        if (args.value(1) == u"--idle")
            return idleChild(args.value(2) == u"pictures", std::max(5, args.value(3).toInt()));
        const int seconds = args.size() > 1 ? std::max(5, args.value(1).toInt()) : 60;
        // "--part drawing", "stall" or "idle" measures that one only.
        const QString part = args.value(args.indexOf(QStringLiteral("--part")) + 1);
        const bool all = !args.contains(QStringLiteral("--part"));
        if (all || part == u"drawing")
            drawing();
        if (all || part == u"hostile")
            hostileDrawing();
        if (all || part == u"stall")
            stall();
        if (all || part == u"idle")
            idle(seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "design_picture_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
