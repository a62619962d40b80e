/*
 * Builds MirrorDeps from the real client, command table and stores over a temporary folder, then
 * checks the disk, the stored manifest and the number of commands issued. The first tests call
 * single file and manifest operations; the last ones run whole mirrorQueue passes with the cloud
 * calls replaced by local coroutines. Those passes use a FileThread with a short hang limit and a
 * hook that blocks file operations. They follow a fixed order: block, watch a pass give up,
 * release, turn the event loop until the folder answers, then run another pass.
 */
#include "coro.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "engine/folder_rules.h"
#include "engine/make_mirror_deps.h"
#include "engine/mirror_queue.h"
#include "engine/native_command_client.h"
#include "host/command_table.h"
#include "net/curl_http_client.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/system_info.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <optional>

using namespace nv::engine;
using nv::test::runTask;

// File names from the cloud through the mirroring's file operations, with the real command table on a
// real folder: nothing may ever reach a path outside the chosen folder.
namespace {

// The real command table, counting the commands that reach it.
struct CountingCommands final : nv::Commands {
    nv::host::CommandTable table;
    int calls = 0;
    QCoro::Task<nv::CommandResult> invoke(QString name, QJsonObject args) override {
        // Counted before it is forwarded, so a command that fails is counted too. A count of zero
        // therefore means the name or folder was refused before the command table was asked.
        ++calls;
        return table.invoke(std::move(name), std::move(args));
    }
};

struct Outcome {
    QString error; // empty: success
};

// Drops the task's value and keeps only whether it failed and with what text, so tasks of
// different types can be checked alike.
template <typename T>
QCoro::Task<Outcome> outcome(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        co_return Outcome{errorText(e)};
    }
    co_return Outcome{};
}

// Every file below `root`, with its content, to see that nothing changed.
QMap<QString, QByteArray> snapshot(const QString& root) {
    QMap<QString, QByteArray> files;
    // Hidden and system entries are included, so a leftover dot file would show up in the
    // comparison.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A directory cannot be opened as a file and is recorded with a marker, so a directory
        // that is created or removed changes the map as well.
        files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<dir>"));
    }
    return files;
}

// ASSERT_TRUE returns from this helper alone: a failed open is reported as fatal, but the calling
// test goes on. The data is flushed when the QFile is destroyed on return.
void put(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

class MirrorDepsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // D-Bus can find a session bus by its address or start one through the X display, so both
        // variables go and the credential store does not depend on the desktop session.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
    }

    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QDir(m_root.path()).mkpath("machine/sub"));
        // outside.txt lies beside the machine folder and inner.pes below it: one is the target for
        // names that climb out, the other for names that reach into a subfolder.
        put(m_root.filePath("outside.txt"), "keep me");
        put(m_root.filePath("machine/sub/inner.pes"), "inner");
        m_config->targetDir = m_root.filePath("machine");
    }

    // Later members are built from earlier ones, the stores from paths in m_data and the clients
    // from m_http and m_commands, so the declaration order has to stay.
    QTemporaryDir m_root;
    QTemporaryDir m_data;
    CountingCommands m_commands;
    nv::net::CurlHttpClient m_http;
    nv::platform::QtSystemInfo m_system;
    nv::test::VirtualClock m_clock;
    BridgeClient m_client{m_http, m_system, m_clock};
    NativeCommandClient m_native{m_commands};
    nv::platform::JsonFileStore m_file{m_data.filePath("config.json")};
    nv::platform::KeychainCredentialStore m_credentials{"com.nordvane.link.test",
                                                        m_data.filePath("device-token")};
    ConfigStore m_store{m_file, m_credentials};
    ConfigPtr m_config = std::make_shared<LinkConfig>();
};

} // namespace

TEST_F(MirrorDepsTest, HostileNamesNeverReachTheDisk) {
    const MirrorDeps deps = makeMirrorDeps(m_client, m_native, m_store, m_config);
    // Covers the empty name, the dot names, both kinds of separator, absolute paths, an embedded
    // NUL and a name of the form .nordvane-4242-7.tmp. The backslash counts as a separator even
    // though Linux allows it in a file name. The NUL matters because C file functions would stop
    // reading at it and see just "inner.pes".
    const QString hostile[] = {
        QString(),
        QStringLiteral("."),
        QStringLiteral(".."),
        QStringLiteral("../outside.txt"),
        QStringLiteral("..\\outside.txt"),
        QStringLiteral("sub/inner.pes"),
        QStringLiteral("sub\\inner.pes"),
        QStringLiteral("/etc/hostname"),
        m_root.filePath("outside.txt"),
        QStringLiteral("inner.pes") + QChar(0) + QStringLiteral("../../outside.txt"),
        QStringLiteral(".nordvane-4242-7.tmp"),
    };
    const auto before = snapshot(m_root.path());
    for (const QString& name : hostile) {
        SCOPED_TRACE(name.toStdString());
        // Write, remove and read are tried separately, so each has to refuse the name itself: 11
        // names make 33 refusals.
        EXPECT_FALSE(runTask(outcome(deps.fs.write(name, "evil"))).error.isEmpty());
        EXPECT_FALSE(runTask(outcome(deps.fs.remove(name))).error.isEmpty());
        EXPECT_FALSE(runTask(outcome(deps.fs.read(name))).error.isEmpty());
    }
    EXPECT_EQ(m_commands.calls, 0) << "refused before any command";
    EXPECT_EQ(snapshot(m_root.path()), before);
}

TEST_F(MirrorDepsTest, PlainNamesLandInTheFolder) {
    const MirrorDeps deps = makeMirrorDeps(m_client, m_native, m_store, m_config);
    // These look odd but are plain names: %2F is not decoded into a slash, four dots mean nothing
    // to the file system, and a leading dot alone is no reason to refuse or to leave a file out of
    // the listing.
    for (const QString& name :
         {QStringLiteral("rose.pes"), QStringLiteral("..%2Foutside.txt"), QStringLiteral("...."),
          QStringLiteral("Růže č. 2.dst"), QStringLiteral(".hidden")}) {
        SCOPED_TRACE(name.toStdString());
        // Awaited without outcome(), so a refusal here surfaces as an exception and is not
        // collected as text.
        runTask(deps.fs.write(name, "stitches"));
        QFile written(m_root.filePath("machine/" + name));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), "stitches");
        EXPECT_EQ(runTask(deps.fs.read(name)), "stitches");
        EXPECT_TRUE(runTask(deps.fs.files()).contains(name));
        runTask(deps.fs.remove(name));
        EXPECT_FALSE(QFile::exists(m_root.filePath("machine/" + name)));
        EXPECT_FALSE(runTask(deps.fs.files()).contains(name));
    }
    // Each name was removed again, so no file may remain. Hidden files are asked for too, which
    // would reveal a temporary file left behind by a write; the folder "sub" is not a file and
    // does not count.
    EXPECT_EQ(QDir(m_root.filePath("machine")).entryList(QDir::Files | QDir::Hidden), QStringList());
    QFile outside(m_root.filePath("outside.txt"));
    ASSERT_TRUE(outside.open(QIODevice::ReadOnly));
    EXPECT_EQ(outside.readAll(), "keep me");

    // A folder given with its trailing separator joins the same way.
    auto slashed = std::make_shared<LinkConfig>(*m_config);
    slashed->targetDir = *m_config->targetDir + "/";
    runTask(makeMirrorDeps(m_client, m_native, m_store, slashed).fs.write("tulip.pes", "x"));
    EXPECT_TRUE(QFile::exists(m_root.filePath("machine/tulip.pes")));
}

TEST_F(MirrorDepsTest, CommandFailuresPassOnAsTheirTexts) {
    auto missing = std::make_shared<LinkConfig>();
    missing->targetDir = m_root.filePath("unplugged");
    const Outcome failed =
        runTask(outcome(makeMirrorDeps(m_client, m_native, m_store, missing).fs.write("rose.pes", "x")));
    // Only the start is compared, the full path and a colon, because the reason after it is not
    // fixed by this test.
    EXPECT_TRUE(failed.error.startsWith(m_root.filePath("unplugged/rose.pes") + ": "))
        << failed.error.toStdString();
}

// The listing is the pass's look at the folder: only regular files count, and a folder that is
// not there names itself.
TEST_F(MirrorDepsTest, TheListingSeesFilesOrAFolderThatIsNotThere) {
    put(m_root.filePath("machine/rose.pes"), "x");
    // The folder also holds "sub" with inner.pes in it. Neither may appear, so the listing skips
    // directories and does not descend into them.
    EXPECT_EQ(runTask(makeMirrorDeps(m_client, m_native, m_store, m_config).fs.files()),
              QSet<QString>{"rose.pes"});
    EXPECT_FALSE(runTask(makeMirrorDeps(m_client, m_native, m_store, m_config).fs.driveNames()));

    // A missing folder and a path that is a regular file give the same message, with the path as
    // it was configured.
    for (const QString& folder : {m_root.filePath("unplugged"), m_root.filePath("outside.txt")}) {
        auto away = std::make_shared<LinkConfig>();
        away->targetDir = folder;
        const Outcome listed = runTask(outcome(makeMirrorDeps(m_client, m_native, m_store, away).fs.files()));
        EXPECT_EQ(listed.error, "folder not reachable: " + folder);
        EXPECT_FALSE(QFileInfo(m_root.filePath("unplugged")).exists()) << "never created";
    }
}

TEST_F(MirrorDepsTest, TheManifestIsTheFoldersAndItsDrives) {
    const MirrorDeps deps = makeMirrorDeps(m_client, m_native, m_store, m_config);
    const QString drive = runTask(deps.fs.drive());
    EXPECT_FALSE(drive.isEmpty());
    // Asking for the drive also records it in the store under the folder, which is what the next
    // lines read back.
    const auto recorded = runTask(m_store.loadDrive(*m_config->targetDir));
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->id, drive);
    runTask(deps.manifest.save(drive, {{"i1", "rose.pes"}}));
    EXPECT_EQ(runTask(m_store.loadManifest(*m_config->targetDir, drive)), (Manifest{{"i1", "rose.pes"}}));
    // With no drive id the manifest is looked up by the recorded drive. An id that was never saved
    // gives an empty manifest, not an error, so one drive's entries are not taken for another's.
    EXPECT_EQ(runTask(deps.manifest.load(std::nullopt)),
              (Manifest{{"i1", "rose.pes"}})); // the drive seen last
    EXPECT_EQ(runTask(deps.manifest.load(QStringLiteral("uuid:another"))), Manifest());
    // The store uses the folder text as it is: the same path with a trailing slash is a different
    // key and finds nothing.
    EXPECT_EQ(runTask(m_store.loadManifest(*m_config->targetDir + "/", drive)), Manifest());

    // Recorded as a drive mounted at the folder, now on the file system around it: a bare mount point.
    runTask(m_store.saveDrive(*m_config->targetDir, {*m_config->targetDir, "uuid:the-stick"}));
    // Asked twice because the first refusal must not record the file system found there. If it
    // did, the second look would match that new record and succeed on the bare mount point.
    for (int i = 0; i < 2; ++i) {
        const Outcome gone = runTask(outcome(deps.fs.drive()));
        EXPECT_EQ(gone.error,
                  "folder not reachable: " + *m_config->targetDir + " — its drive is not mounted");
    }
    EXPECT_EQ(runTask(m_store.loadDrive(*m_config->targetDir))->id, "uuid:the-stick")
        << "kept for its return";
}

// Folders that may never be the machine's: refused at every pass before anything is listed.
TEST_F(MirrorDepsTest, FoldersThatAreNeverTheMachinesAreUnreachable) {
    const ProtectedFolders places = protectedFolders();
    const QString home = QDir::homePath();
    // Pairs each folder with the reason expected after the dash. The "/logs" and "/usr/share" rows
    // show that folders inside a protected one are refused as well.
    const std::vector<std::pair<QString, QString>> cases{
        {home, "it is the home folder"},
        {"/", "it is the root folder"},
        {"/etc", "it is a system folder"},
        {"/usr/share", "it is a system folder"},
        {places.userSettings.value(0), "it holds your settings and program data"},
        {places.dataDirectory, "it holds this program's own data"},
        {places.dataDirectory + "/logs", "it holds this program's own data"},
    };
    for (const auto& [folder, why] : cases) {
        SCOPED_TRACE(folder.toStdString());
        auto config = std::make_shared<LinkConfig>();
        config->targetDir = folder;
        const int before = m_commands.calls;
        const Outcome listed =
            runTask(outcome(makeMirrorDeps(m_client, m_native, m_store, config).fs.files()));
        EXPECT_EQ(listed.error, "folder not reachable: " + folder + " — " + why);
        // The path alone is enough to refuse these folders, so no command is issued.
        EXPECT_EQ(m_commands.calls, before);
    }
}

// A link to such a folder is refused as the file thread resolved it, before the folder is listed.
TEST_F(MirrorDepsTest, AFolderLinkedToOneThatIsNeverTheMachinesIsUnreachable) {
    // The link's own path lies in the temporary folder and gives nothing away, so the refusal has
    // to wait until the link has been resolved. That costs the one command counted below.
    const QString link = m_root.filePath("to-etc");
    ASSERT_TRUE(QFile::link("/etc", link));
    auto config = std::make_shared<LinkConfig>();
    config->targetDir = link;
    const int before = m_commands.calls;
    const Outcome listed = runTask(outcome(makeMirrorDeps(m_client, m_native, m_store, config).fs.files()));
    // The message names the link as it was configured, while the reason comes from where it leads.
    EXPECT_EQ(listed.error, "folder not reachable: " + link + " — it is a system folder");
    EXPECT_EQ(m_commands.calls, before + 1) << "only the folder's look, never its listing";
}

namespace {

// Holds writes of one file name past the hang limit until released.
class HeldWrite {
public:
    explicit HeldWrite(QString name)
        : m_name(std::move(name)) {}
    // Blocks the thread that calls it, which has to be a different one from the thread that calls
    // release().
    void operator()(const QString& path) {
        std::unique_lock lock(m_mutex);
        // Counts every operation that gets here, not just the held one, so an unchanged count
        // means that nothing at all was started.
        ++m_started;
        // The slash before the name makes the match exact: for "late.pes" a file called
        // "xlate.pes" passes freely. Once released, nothing is held any more.
        if (!path.endsWith(u'/' + m_name) || m_free)
            return;
        // Waiting gives up the mutex, so started() and release() can take it while the write is
        // stuck. The predicate keeps a spurious wakeup from letting the write through early.
        m_released.wait(lock, [this] { return m_free; });
    }
    void release() {
        {
            // The flag changes under the lock, so a waiter cannot miss it between testing the
            // predicate and going to sleep. It is never set back: one release holds for good.
            const std::lock_guard lock(m_mutex);
            m_free = true;
        }
        m_released.notify_all();
    }
    int started() {
        const std::lock_guard lock(m_mutex);
        return m_started;
    }

private:
    const QString m_name;
    std::mutex m_mutex;
    std::condition_variable m_released;
    int m_started = 0;
    bool m_free = false;
};

// Answers like the cloud's queue, deriving each file name from the id: "late" becomes an order for
// late.pes. The ids are taken by value, so they belong to the coroutine.
QCoro::Task<QJsonValue> queueOf(QStringList ids) {
    QJsonArray items;
    for (const QString& id : ids)
        items.append(QJsonObject{{"id", id}, {"filename", id + ".pes"}, {"status", "queued"}});
    co_return QJsonValue(QJsonObject{{"items", items}});
}

// The design's content is its own id, so no download is needed.
QCoro::Task<QByteArray> designOf(QString id) {
    co_return id.toUtf8();
}

QCoro::Task<void> announced() {
    co_return;
}

} // namespace

// A write given up as hung may still land: its entry stays, nothing else touches the folder while it
// is out, and once it has landed the file is listed and deleted when its order leaves.
TEST_F(MirrorDepsTest, AWriteGivenUpAsHungIsStillDeletedWhenItsOrderLeaves) {
    // Shared because the hook keeps its own reference: the object must live as long as the file
    // thread may call it.
    auto held = std::make_shared<HeldWrite>("late.pes");
    // The hang limit runs in real time, not on the virtual clock, so it is kept to 300 ms for the
    // test's sake.
    nv::host::CommandTable table(std::make_unique<nv::host::FileThread>(
        std::chrono::milliseconds(300), [held](const QString& path) { (*held)(path); }));
    BridgeClient client{m_http, m_system, m_clock};
    NativeCommandClient native{table};
    QStringList queue{"late"};
    MirrorDeps deps = makeMirrorDeps(client, native, m_store, m_config);
    // Captures the list by reference, so changing it later in the test changes what the next pass
    // sees.
    deps.api.queue = [&queue] { return queueOf(queue); };
    deps.api.file = [](QString id) { return designOf(std::move(id)); };
    deps.api.loaded = [](QString) { return announced(); };
    const QString folder = *m_config->targetDir;
    // Read before anything hangs, since the folder is refused while a write is out. The id is
    // needed to look into the manifest during that time.
    const QString drive = runTask(deps.fs.drive());

    const SyncResult hung = runTask(mirrorQueue(deps, std::nullopt));
    // The pass reports the hang as an error of the one file and not of the folder: the write had
    // started before the drive stopped answering.
    EXPECT_EQ(hung.errors, QStringList{"late.pes: " + folder + "/late.pes: the drive is not responding"});
    // The entry is kept although the write failed. Without it a later pass would have no record
    // that the landed file is its own.
    EXPECT_EQ(runTask(m_store.loadManifest(folder, drive)), (Manifest{{"late", "late.pes"}}));

    // Taken before the second pass, so the comparison below covers that pass alone.
    const int started = held->started();
    const SyncResult meanwhile = runTask(mirrorQueue(deps, std::nullopt));
    // This time the whole folder is refused, because the earlier write has still not returned.
    EXPECT_EQ(meanwhile.folderError, "folder not reachable: " + folder + " — the drive is not responding");
    EXPECT_EQ(held->started(), started) << "an operation started in the folder while the write was out";
    EXPECT_EQ(runTask(m_store.loadManifest(folder, drive)), (Manifest{{"late", "late.pes"}}));

    held->release();
    // The folder is served again once the stuck call has returned.
    while (!runTask(outcome(deps.fs.files())).error.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_TRUE(QFile::exists(m_root.filePath("machine/late.pes")));
    const SyncResult landed = runTask(mirrorQueue(deps, std::nullopt));
    EXPECT_FALSE(landed.folderError);
    EXPECT_EQ(landed.written, 0) << "the landed file is kept, not written again";
    EXPECT_EQ(runTask(m_store.loadManifest(folder, drive)), (Manifest{{"late", "late.pes"}}));

    // The order leaves the queue, and the manifest entry kept since the first pass now leads to
    // the file's deletion.
    queue.clear();
    const SyncResult left = runTask(mirrorQueue(deps, std::nullopt));
    EXPECT_EQ(left.removed, 1);
    EXPECT_FALSE(QFile::exists(m_root.filePath("machine/late.pes")));
}

namespace {

// A drive that stops answering: every operation in the folder waits until released, as on a drive
// pulled mid-operation or a network share whose server went. Notes how many operations began.
class HungDrive {
public:
    explicit HungDrive(QString folder)
        : m_folder(std::move(folder)) {}
    void operator()(const QString& path) {
        std::unique_lock lock(m_mutex);
        // Matches the folder itself and whatever lies below it. The added slash keeps a sibling
        // out: for "/x/machine" the path "/x/machine2/a" is not held.
        if (path != m_folder && !path.startsWith(m_folder + u'/'))
            return;
        // Counted before the wait, so a non-zero value tells the test that an operation is stuck
        // at this moment. Operations after the release are counted too, but pass at once.
        ++m_held;
        m_released.wait(lock, [this] { return m_free; });
    }
    void release() {
        {
            const std::lock_guard lock(m_mutex);
            m_free = true;
        }
        m_released.notify_all();
    }
    int held() {
        const std::lock_guard lock(m_mutex);
        return m_held;
    }

private:
    const QString m_folder;
    std::mutex m_mutex;
    std::condition_variable m_released;
    int m_held = 0;
    bool m_free = false;
};

} // namespace

// While the drive hangs, the queue is read at once, the main thread's loop keeps turning, and looking
// at the folder's drive waits no more than any other file operation in it.
TEST_F(MirrorDepsTest, AHungDriveHoldsNeitherTheMainThreadNorTheQueue) {
    const QString folder = *m_config->targetDir;
    auto drive = std::make_shared<HungDrive>(folder);
    nv::host::CommandTable table(std::make_unique<nv::host::FileThread>(
        std::chrono::milliseconds(300), [drive](const QString& path) { (*drive)(path); }));
    BridgeClient client{m_http, m_system, m_clock};
    NativeCommandClient native{table};
    MirrorDeps deps = makeMirrorDeps(client, native, m_store, m_config);
    bool queueRead = false;
    deps.api.queue = [&queueRead] {
        queueRead = true;
        return queueOf({"rose"});
    };
    deps.api.file = [](QString id) { return designOf(std::move(id)); };
    deps.api.loaded = [](QString) { return announced(); };

    // A one-millisecond timer on the main thread serves as proof of life: its count can grow only
    // while the event loop is turning.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(1);
    // Stays empty until the pass has finished, which lets the loop below tell a running pass from
    // a completed one.
    std::optional<SyncResult> first;
    // The coroutine reaches deps and first through the lambda's captures, so the lambda is a named
    // variable that outlives the pass. A temporary would be gone while the coroutine still used
    // it.
    auto passing = [&]() -> QCoro::Task<void> {
        auto pass = mirrorQueue(deps, std::nullopt);
        first = co_await std::move(pass);
    };
    // Started without waiting for it, so the test itself can turn the loop and look on while the
    // pass is blocked.
    nv::test::leaveRunning(passing());
    while (drive->held() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_TRUE(queueRead) << "the queue waited for the hung drive";
    // Ticks are counted from the moment an operation is known to be stuck. Three more, together
    // with a finished pass, show that the main thread was not held by the drive.
    const int before = ticks;
    while (ticks < before + 3 || !first)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // One operation got through to the drive and hung. Giving up on it must not lead to another
    // attempt.
    EXPECT_EQ(drive->held(), 1) << "the drive was touched again while it hung";
    EXPECT_EQ(first->folderError, "folder not reachable: " + folder + " — the drive is not responding");
    ASSERT_TRUE(first->files);
    EXPECT_EQ(first->files->size(), 1U) << "the queue's orders are listed while the drive hangs";

    // Its drive is looked at under the same guard: not responding at once, the drive left alone.
    const Outcome probed = runTask(outcome(deps.fs.drive()));
    EXPECT_EQ(probed.error, "folder not reachable: " + folder + " — the drive is not responding");
    const SyncResult again = runTask(mirrorQueue(deps, std::nullopt));
    // Still one held operation after a probe and a second pass: both were refused without touching
    // the drive.
    EXPECT_EQ(again.folderError, first->folderError);
    EXPECT_EQ(drive->held(), 1);

    // Lets the stuck operation return. The folder is not served again at that very moment, so the
    // loop below asks until a listing succeeds.
    drive->release();
    while (!runTask(outcome(deps.fs.files())).error.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(runTask(outcome(deps.fs.drive())).error, QString()) << "answered again once the drive is back";
    const SyncResult back = runTask(mirrorQueue(deps, std::nullopt));
    EXPECT_FALSE(back.folderError);
    // The order that could not be written during the hang is written now, by an ordinary pass with
    // no special recovery step.
    EXPECT_EQ(back.written, 1);
}
