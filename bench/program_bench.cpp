// The running program measured from outside, as a person or the machine it runs on meets it:
//   1. start-up: from starting the executable to its window first drawn (offscreen platform, not
//      paired, so it opens on the pairing step), over several starts;
//   2. an idle minute after the first sync, paired, with the status screen shown, the sync loop
//      holding its long poll against the development cloud and the printer monitor watching a queue of
//      a private CUPS scheduler: CPU time, proportional memory summed over its processes, context
//      switches and the HTTP requests it made;
//   3. change to file: from an order added in the cloud to its design file under its final name in the
//      folder, less the 200 ms the sync loop waits for further changes;
//   4. the same idle minute without a window (`--headless`, no platform set, no display), against the
//      window's of step 2.
//
//   ninja -C <build> program_bench nordvane-link && <build>/bench/program_bench [idle seconds]
//
// It starts the development cloud on port 3030, so nothing else may use that port meanwhile. Rows of
// the summary table are printed as "TABLE|measurement|figure|goal".

#include "cups_scheduler.h"
#include "devcloud.h"

#include <nv/build_settings.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace nv;

constexpr int kStarts = 10;
constexpr int kChanges = 10;
constexpr int kDebounceMs = 200;

long long epochMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString spread(const std::vector<double>& values, const char* unit, int decimals) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 %4 (min %2, max %3, %5 runs)")
        .arg(median(values), 0, 'f', decimals)
        .arg(*lo, 0, 'f', decimals)
        .arg(*hi, 0, 'f', decimals)
        .arg(QString::fromLatin1(unit))
        .arg(values.size());
}

void tableRow(const QString& what, const QString& figure, const QString& goal) {
    std::printf("TABLE|%s|%s|%s\n", qPrintable(what), qPrintable(figure), qPrintable(goal));
    std::fflush(stdout);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

enum class FrontEnd { Window, Headless };

// One run of the program in folders of its own, the way a fresh account would run it.
class Program {
public:
    Program(const QString& executable, const QJsonObject& config, FrontEnd frontEnd = FrontEnd::Window) {
        if (!m_home.isValid())
            throw std::runtime_error("no temporary folder");
        const QString data = m_home.filePath(QStringLiteral("data"));
        const QString runtime = m_home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        if (frontEnd == FrontEnd::Window)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("nordvane.startup.info=true"));
        // No session bus: the device token stays in the fallback file beside the store.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_process.setProcessEnvironment(env);
        m_process.setProgram(executable);
        if (frontEnd == FrontEnd::Headless)
            m_process.setArguments({QStringLiteral("--headless")});

        const QString folder = data + u'/' + QString::fromUtf8(build::kAppId);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/config.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) < 0)
            throw std::runtime_error("cannot seed config.json");
    }

    ~Program() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    QString folder(const QString& name) const { return m_home.filePath(name); }

    // Starts the program without waiting for anything it draws.
    void start() {
        m_process.start();
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("the program did not start");
    }

    // Starts the program and answers how long it took until its window was first drawn.
    double startMs() {
        const long long started = epochMicros();
        m_process.start();
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("the program did not start");
        static const QRegularExpression drawn(QStringLiteral("window first drawn at (\\d+) us"));
        QByteArray log;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            m_process.waitForReadyRead(100);
            log += m_process.readAllStandardError();
            const auto match = drawn.match(QString::fromUtf8(log));
            if (match.hasMatch())
                return double(match.captured(1).toLongLong() - started) / 1000.0;
            if (m_process.state() == QProcess::NotRunning)
                break;
        }
        throw std::runtime_error("the window was not drawn: " + log.toStdString());
    }

    qint64 pid() const { return m_process.processId(); }

    // What it wrote to stderr so far, for a run that went wrong.
    std::string errorOutput() { return m_process.readAllStandardError().toStdString(); }

private:
    QTemporaryDir m_home;
    QProcess m_process;
};

// What the kernel counts for a process and its threads; threads are sampled while they live, so one
// that ends during the measurement still counts with what it did up to its last sample.
class ProcessMeter {
public:
    explicit ProcessMeter(qint64 pid)
        : m_pid(pid) {}

    void sample() {
        for (qint64 pid : family()) {
            const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
            for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                Counters now;
                const QList<QByteArray> sched = readFile(tasks + "/" + tid + "/schedstat").split(' ');
                if (sched.isEmpty() || sched.first().isEmpty())
                    continue;
                now.cpuNs = sched.first().toLongLong();
                for (const QByteArray& line : readFile(tasks + "/" + tid + "/status").split('\n')) {
                    if (line.startsWith("voluntary_ctxt_switches:") ||
                        line.startsWith("nonvoluntary_ctxt_switches:"))
                        now.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                }
                const QString key = QString::number(pid) + "/" + tid;
                m_last[key] = now;
                m_first.try_emplace(key, m_started ? Counters{} : now);
            }
        }
    }

    void start() {
        m_first.clear();
        m_last.clear();
        m_started = false;
        sample();
        m_started = true;
    }

    double cpuMs() const {
        long long ns = 0;
        for (const auto& [key, last] : m_last)
            ns += last.cpuNs - m_first.at(key).cpuNs;
        return double(ns) / 1e6;
    }

    long long switches() const {
        long long n = 0;
        for (const auto& [key, last] : m_last)
            n += last.switches - m_first.at(key).switches;
        return n;
    }

    // Proportional set size of the program and every process below it, in MiB.
    double pssMiB() const {
        long long kib = 0;
        for (qint64 pid : family()) {
            for (const QByteArray& line :
                 readFile(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)).split('\n'))
                if (line.startsWith("Pss:"))
                    kib += line.mid(4).trimmed().split(' ').first().toLongLong();
        }
        return double(kib) / 1024.0;
    }

    int processes() const { return int(family().size()); }

private:
    struct Counters {
        long long cpuNs = 0;
        long long switches = 0;
    };

    std::vector<qint64> family() const {
        std::multimap<qint64, qint64> children;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number)
                continue;
            const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            const int close = stat.lastIndexOf(')');
            if (close < 0)
                continue;
            const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
            if (fields.size() > 1)
                children.emplace(fields[1].toLongLong(), pid);
        }
        std::vector<qint64> found{m_pid};
        for (std::size_t i = 0; i < found.size(); ++i) {
            const auto [from, to] = children.equal_range(found[i]);
            for (auto it = from; it != to; ++it)
                found.push_back(it->second);
        }
        return found;
    }

    qint64 m_pid;
    bool m_started = false;
    std::map<QString, Counters> m_first;
    std::map<QString, Counters> m_last;
};

// Waits until `path` exists, woken by the folder's change notifications; answers the moment it was
// seen, or nothing after `timeoutMs`.
std::optional<std::chrono::steady_clock::time_point> waitForFile(const QString& folder, const QString& path,
                                                                 int timeoutMs) {
    if (QFile::exists(path))
        return std::chrono::steady_clock::now();
    QFileSystemWatcher watcher({folder});
    QEventLoop loop;
    std::optional<std::chrono::steady_clock::time_point> seen;
    const auto look = [&] {
        if (!seen && QFile::exists(path)) {
            seen = std::chrono::steady_clock::now();
            loop.quit();
        }
    };
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, look);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look();
    if (!seen)
        loop.exec();
    return seen;
}

int countBridgeRequests(test::DevCloud& cloud) {
    int n = 0;
    for (const QJsonValue& entry : cloud.requests())
        if (entry.toObject().value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/api/")))
            ++n;
    return n;
}

void measureStartUp(const QString& executable, test::DevCloud& cloud) {
    std::vector<double> ms;
    for (int i = 0; i < kStarts; ++i) {
        Program program(executable, QJsonObject{{"serverUrl", cloud.baseUrl()}});
        ms.push_back(program.startMs());
    }
    std::printf("start-up to the window drawn: %s\n", qPrintable(spread(ms, "ms", 1)));
    tableRow(QStringLiteral("Start-up to the window drawn (median)"),
             QStringLiteral("%1 s").arg(median(ms) / 1000.0, 0, 'f', 3), QStringLiteral("≤ 0.15 s"));
}

// A machine of the account, served by a computer paired with it, and a folder for its files.
struct PairedSetup {
    QString machineId;
    QTemporaryDir folder;
    QJsonObject config;
};

void pairMachine(test::DevCloud& cloud, PairedSetup& setup) {
    const QJsonObject machine = cloud.addMachine(QStringLiteral("Bench machine"), QStringLiteral("dst"));
    setup.machineId = machine.value(QStringLiteral("id")).toString();
    setup.config = QJsonObject{{"serverUrl", cloud.baseUrl()},
                               {"deviceToken", cloud.pairedDevice(setup.machineId)},
                               {"machineId", setup.machineId},
                               {"machineName", machine.value(QStringLiteral("name"))},
                               {"machineFormat", QStringLiteral("dst")},
                               {"targetDir", setup.folder.path()},
                               {"pairedAt", QStringLiteral("2026-12-01T08:00:00Z")},
                               {"printerName", QStringLiteral("Labels")}};
    cloud.addOrder(setup.machineId, QStringLiteral("first.dst"));
}

void waitForFirstSync(Program& program, const PairedSetup& setup) {
    if (!waitForFile(setup.folder.path(), setup.folder.filePath(QStringLiteral("first.dst")), 30000))
        throw std::runtime_error("the first sync wrote no file: " + program.errorOutput());
    pause(5000); // the first status report and printer check settle
}

// An idle stretch scaled to a minute.
struct IdleMinute {
    double cpuMs = 0;
    double pssMiB = 0;
    long long switches = 0;
    int requests = 0;
};

IdleMinute measureIdle(const Program& program, test::DevCloud& cloud, int idleSeconds, const char* what) {
    ProcessMeter meter(program.pid());
    cloud.clearRequests();
    meter.start();
    for (int s = 0; s < idleSeconds; ++s) {
        pause(1000);
        meter.sample();
    }
    const int requests = countBridgeRequests(cloud);
    const double perMinute = 60.0 / idleSeconds;
    std::printf("idle %d s, %s: CPU %.1f ms, PSS %.1f MiB over %d process(es), %lld context switches, "
                "%d HTTP requests\n",
                idleSeconds, what, meter.cpuMs(), meter.pssMiB(), meter.processes(), meter.switches(),
                requests);
    return {meter.cpuMs() * perMinute, meter.pssMiB(), qRound64(double(meter.switches()) * perMinute),
            qRound(requests * perMinute)};
}

IdleMinute measurePaired(const QString& executable, test::DevCloud& cloud, int idleSeconds) {
    PairedSetup setup;
    pairMachine(cloud, setup);
    const QString& machineId = setup.machineId;
    const QTemporaryDir& folder = setup.folder;

    Program program(executable, setup.config);
    program.startMs();
    waitForFirstSync(program, setup);

    const IdleMinute idle = measureIdle(program, cloud, idleSeconds, "window");
    tableRow(QStringLiteral("Idle minute after the first sync: CPU time"),
             QStringLiteral("%1 ms").arg(idle.cpuMs, 0, 'f', 1), QStringLiteral("≤ 20 ms"));
    tableRow(QStringLiteral("Idle: proportional memory (all its processes)"),
             QStringLiteral("%1 MiB").arg(idle.pssMiB, 0, 'f', 1), QStringLiteral("≤ 40 MiB"));
    tableRow(QStringLiteral("Idle minute: context switches"), QString::number(idle.switches),
             QStringLiteral("—"));
    tableRow(QStringLiteral("Idle minute: HTTP requests"), QString::number(idle.requests),
             QStringLiteral("—"));

    std::vector<double> latency;
    for (int i = 0; i < kChanges; ++i) {
        pause(1500); // back in its long poll, and well apart from the previous answer
        const QString name = QStringLiteral("change-%1.dst").arg(i);
        const auto added = std::chrono::steady_clock::now();
        cloud.addOrder(machineId, name);
        const auto seen = waitForFile(folder.path(), folder.filePath(name), 30000);
        if (!seen)
            throw std::runtime_error("no file for " + name.toStdString());
        latency.push_back(std::chrono::duration<double, std::milli>(*seen - added).count() - kDebounceMs);
    }
    std::printf("change to file, less the %d ms debounce: %s\n", kDebounceMs,
                qPrintable(spread(latency, "ms", 1)));
    tableRow(QStringLiteral("Change in the cloud to the file on disk, less the 200 ms debounce (median)"),
             QStringLiteral("%1 ms").arg(median(latency), 0, 'f', 1), QStringLiteral("—"));
    return idle;
}

// The same idle minute without a window: no platform named and no display, as under a service manager.
void measureHeadless(const QString& executable, test::DevCloud& cloud, int idleSeconds,
                     const IdleMinute& window) {
    PairedSetup setup;
    pairMachine(cloud, setup);
    Program program(executable, setup.config, FrontEnd::Headless);
    program.start();
    waitForFirstSync(program, setup);

    const IdleMinute idle = measureIdle(program, cloud, idleSeconds, "headless");
    tableRow(QStringLiteral("Idle minute after the first sync without a window (`--headless`): CPU time"),
             QStringLiteral("%1 ms (the window, same sitting: %2 ms)")
                 .arg(idle.cpuMs, 0, 'f', 1)
                 .arg(window.cpuMs, 0, 'f', 1),
             QStringLiteral("≤ 5 ms"));
    tableRow(QStringLiteral("Idle without a window: proportional memory (all its processes)"),
             QStringLiteral("%1 MiB (the window: %2 MiB)")
                 .arg(idle.pssMiB, 0, 'f', 1)
                 .arg(window.pssMiB, 0, 'f', 1),
             QStringLiteral("≤ 20 MiB"));
    tableRow(QStringLiteral("Idle minute without a window: context switches, HTTP requests"),
             QStringLiteral("%1, %2 (the window: %3, %4)")
                 .arg(idle.switches)
                 .arg(idle.requests)
                 .arg(window.switches)
                 .arg(window.requests),
             QStringLiteral("—"));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    try {
        test::CupsScheduler scheduler;
        if (!scheduler.start() || !scheduler.addRawQueue(QStringLiteral("Labels")) ||
            !scheduler.setDefault(QStringLiteral("Labels")))
            throw std::runtime_error("private scheduler: " + scheduler.lastError().toStdString());
        test::DevCloud cloud;
        cloud.start();
        measureStartUp(QStringLiteral(NV_PROGRAM_PATH), cloud);
        const IdleMinute window = measurePaired(QStringLiteral(NV_PROGRAM_PATH), cloud, idleSeconds);
        measureHeadless(QStringLiteral(NV_PROGRAM_PATH), cloud, idleSeconds, window);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "program_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
