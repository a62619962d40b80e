#include "coro.h"
#include "host/command_table.h"
#include "net/curl_http_client.h"
#include "raw_server.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <condition_variable>
#include <mutex>

using nv::CommandResult;
using nv::host::CommandTable;
using nv::host::FileThread;
using nv::test::runTask;

// The file commands on their own thread: order, bytes passed as bytes, and a drive that hangs.
namespace {

QString errorOf(const CommandResult& r) {
    return r.ok() ? QStringLiteral("<ok>") : r.error();
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// Holds the file thread inside operations below `prefix` until released, the first `hangs` of them:
// a drive that stopped answering.
class StuckDrive {
public:
    explicit StuckDrive(QString prefix, int hangs = 1)
        : m_prefix(std::move(prefix))
        , m_hangsLeft(hangs) {}
    void operator()(const QString& path) {
        std::unique_lock lock(m_mutex);
        if (!path.startsWith(m_prefix))
            return;
        ++m_started;
        if (m_hangsLeft == 0)
            return;
        --m_hangsLeft;
        ++m_entered;
        m_released.wait(lock, [this] { return m_free; });
    }
    int entered() {
        const std::lock_guard lock(m_mutex);
        return m_entered;
    }
    int started() { // operations below the prefix that began, hung or not
        const std::lock_guard lock(m_mutex);
        return m_started;
    }
    void release() {
        {
            const std::lock_guard lock(m_mutex);
            m_free = true;
        }
        m_released.notify_all();
    }

private:
    const QString m_prefix;
    std::mutex m_mutex;
    std::condition_variable m_released;
    int m_hangsLeft;
    int m_entered = 0;
    int m_started = 0;
    bool m_free = false;
};

} // namespace

TEST(FileThread, CallsRunInTheOrderTheyArriveAndBytesArriveExactly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rose.pes");
    QByteArray design(1024 * 1024 + 7, '\0');
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(design.data()), design.size() / 4);
    const QByteArray second("second");
    CommandTable table;
    const QJsonObject at{{"path", path}};
    // Started together, none awaited before the last one is queued.
    std::vector<QCoro::Task<CommandResult>> calls;
    calls.push_back(table.invokeWithBytes("write_file", at, {{"data", design}}));
    calls.push_back(table.invoke("file_exists", at));
    calls.push_back(table.invoke("remove_file", at));
    calls.push_back(table.invoke("file_exists", at));
    calls.push_back(table.invokeWithBytes("write_file", at, {{"data", second}}));
    calls.push_back(table.invoke("dir_exists", {{"path", dir.path()}}));
    const QJsonValue expected[] = {QJsonValue::Null, true, QJsonValue::Null, false, QJsonValue::Null, true};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const CommandResult r = runTask(std::move(calls[i]));
        ASSERT_TRUE(r.ok()) << i << ": " << errorOf(r).toStdString();
        EXPECT_EQ(r.value(), expected[i]) << i;
    }
    EXPECT_EQ(contents(path), second);

    ASSERT_TRUE(runTask(table.invokeWithBytes("write_file", at, {{"data", design}})).ok());
    EXPECT_EQ(contents(path), design);
    // Bytes given as bytes win over a list under the same key; a list still has its checks.
    ASSERT_TRUE(runTask(table.invokeWithBytes("write_file", {{"path", path}, {"data", QJsonArray{1, 999}}},
                                              {{"data", second}}))
                    .ok());
    EXPECT_EQ(contents(path), second);
    EXPECT_EQ(errorOf(runTask(table.invoke("write_file", {{"path", path}, {"data", QJsonArray{1, 999}}}))),
              "invalid args `data` for command `write_file`: invalid value: integer `999`, expected u8");
}

TEST(FileThread, AHungDriveAnswersItsErrorWhileTheProgramRunsOn) {
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString stuck = dir.filePath("stuck.pes"), next = elsewhere.filePath("next.pes");
    auto drive = std::make_shared<StuckDrive>(dir.path());
    auto owned = std::make_unique<FileThread>(std::chrono::milliseconds(300),
                                              [drive](const QString& path) { (*drive)(path); });
    FileThread& files = *owned;
    CommandTable table(std::move(owned));

    // The main thread's own work: a timer, and a long poll answered while the drive hangs.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    nv::test::RawServer cloud([](const QByteArray&) { return nv::test::RawServer::Answer(); });
    nv::net::CurlHttpClient http(nv::net::UrlScope({cloud.pattern()}));
    nv::net::HttpRequest poll;
    poll.url = cloud.base() + "/api/bridge/wait";

    auto hung = table.invokeWithBytes("write_file", {{"path", stuck}}, {{"data", QByteArray("x")}});
    const int ticksBefore = ticks; // the timer is due long before the hang limit
    auto behind = table.invoke("file_exists", {{"path", elsewhere.path() + "/nothing"}});
    spinUntil([&] { return drive->entered() == 1; });
    auto polled = http.send(poll);
    spinUntil([&] { return cloud.requests().size() == 1; });
    cloud.send(nv::test::answer(200, R"({"version":"v2","changed":true})"));
    EXPECT_EQ(runTask(std::move(polled)).status, 200);

    const CommandResult late = runTask(std::move(hung));
    EXPECT_EQ(errorOf(late), stuck + ": the drive is not responding");
    EXPECT_EQ(late.errorKind(), nv::FailureKind::NotResponding);
    EXPECT_GT(ticks, ticksBefore) << "the main thread kept running";
    const CommandResult queued = runTask(std::move(behind));
    ASSERT_TRUE(queued.ok()) << errorOf(queued).toStdString();
    EXPECT_EQ(queued.value(), QJsonValue(false)) << "the call queued behind the hung one is served";
    ASSERT_TRUE(
        runTask(table.invokeWithBytes("write_file", {{"path", next}}, {{"data", QByteArray("y")}})).ok());
    EXPECT_EQ(contents(next), "y");
    EXPECT_EQ(files.stuckThreads(), 1);

    // While the stuck write is out, nothing else starts in its folder: each call answers at once.
    for (const auto& [command, path] :
         {std::pair{"list_dir", dir.path()}, std::pair{"dir_exists", dir.path()},
          std::pair{"file_exists", dir.filePath("other.pes")}, std::pair{"remove_file", stuck}}) {
        SCOPED_TRACE(command);
        const CommandResult refused = runTask(table.invoke(command, {{"path", path}}));
        EXPECT_EQ(errorOf(refused), path + ": the drive is not responding");
        EXPECT_EQ(refused.errorKind(), nv::FailureKind::NotResponding);
    }
    EXPECT_EQ(drive->started(), 1);

    // Released, the stuck thread ends on its own and its late answer is delivered and dropped. Ended
    // before the drive is, it would keep its answer waiting in the queue for the life of the process.
    drive->release();
    spinUntil([&] { return files.stuckThreads() == 0; });
    EXPECT_EQ(contents(stuck), "x");
    EXPECT_TRUE(runTask(table.invoke("list_dir", {{"path", dir.path()}})).ok())
        << "its folder is served again";
    QCoreApplication::processEvents();
}

// Each hung drive holds a thread: past two of them, no call starts at all, so a program with two
// hung drives cannot pile up threads.
TEST(FileThread, AtMostTwoThreadsAreStuckAtOnce) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("a") && QDir(root.path()).mkpath("b") &&
                QDir(root.path()).mkpath("c"));
    auto drive = std::make_shared<StuckDrive>(root.path(), 3);
    auto owned = std::make_unique<FileThread>(std::chrono::milliseconds(200),
                                              [drive](const QString& path) { (*drive)(path); });
    FileThread& files = *owned;
    CommandTable table(std::move(owned));

    for (const char* folder : {"a", "b"}) {
        const QString path = root.filePath(folder);
        EXPECT_EQ(errorOf(runTask(table.invoke("list_dir", {{"path", path}}))),
                  path + ": the drive is not responding");
    }
    EXPECT_EQ(files.stuckThreads(), 2);
    const QString third = root.filePath("c");
    const CommandResult refused = runTask(table.invoke("list_dir", {{"path", third}}));
    EXPECT_EQ(errorOf(refused), third + ": the drive is not responding");
    EXPECT_EQ(refused.errorKind(), nv::FailureKind::NotResponding);
    EXPECT_EQ(drive->entered(), 2) << "the third call never started";
    EXPECT_EQ(drive->started(), 2);

    drive->release();
    spinUntil([&] { return files.stuckThreads() == 0; });
    EXPECT_TRUE(runTask(table.invoke("list_dir", {{"path", third}})).ok());
    QCoreApplication::processEvents();
}
