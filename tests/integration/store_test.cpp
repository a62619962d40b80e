/*
 * Checks that settings, the device token, manifests, summaries and the in-flight ledger survive
 * restarts, failures and damaged files on a real disk. The usual way in is open(), which stacks a
 * ConfigStore on a file store for config.json and a credential store with a fallback file. Store
 * calls return tasks that runTask drives to their end, while failureOf turns a throw into a value
 * a test can check. A further open() destroys the previous stack and reads the same folder afresh,
 * so a reference from an earlier open() must not be used after it.
 */
#include "coro.h"
#include "engine/config_store.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <nv/build_settings.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace nv::engine;
using nv::test::runTask;

namespace {

// The store over real files in a fresh folder. No credential service is reachable in these tests
// (no session bus), so the token goes to the fallback file beside config.json, as on a server.
class StoreTest : public ::testing::Test {
protected:
    // Clearing the bus address alone is not enough: D-Bus clients can also find a session bus
    // through the X display or a socket in the runtime folder. The folder is static because the
    // variable points at it until the process ends.
    static void SetUpTestSuite() {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
        static QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }

    // A fatal failure in SetUp keeps the test body from running, so no test works on paths in a
    // folder that was never made.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString configPath() const { return m_dir.filePath("config.json"); }
    QString tokenPath() const { return m_dir.filePath("device-token"); }

    // A fresh store over the same files, as after a restart.
    ConfigStore& open(const QString& fallback = {}) {
        // Torn down from the top: the ConfigStore was built on the other two objects, so it goes
        // first. All three are gone before new ones open the same files.
        m_store.reset();
        m_credentials.reset();
        m_file.reset();
        m_file = std::make_unique<nv::platform::JsonFileStore>(configPath());
        m_credentials = std::make_unique<nv::platform::KeychainCredentialStore>(
            QStringLiteral("com.nordvane.link.test"), fallback.isEmpty() ? tokenPath() : fallback);
        m_store = std::make_unique<ConfigStore>(*m_file, *m_credentials);
        return *m_store;
    }

    // Writes behind the store's back and replaces the whole file. A store that has already loaded
    // keeps its own copy in memory, so tests call open() to see the new content.
    void seed(const QByteArray& content) {
        QFile f(configPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QByteArray onDisk() const {
        QFile f(configPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A missing file, broken JSON and JSON that is not an object all come out as an empty object
    // here.
    QJsonObject fileObject() const { return QJsonDocument::fromJson(onDisk()).object(); }

    // Declared first so that it is destroyed last: the folder is removed only after the store and
    // the two objects below it are gone.
    QTemporaryDir m_dir;
    std::unique_ptr<nv::platform::JsonFileStore> m_file;
    std::unique_ptr<nv::platform::KeychainCredentialStore> m_credentials;
    std::unique_ptr<ConfigStore> m_store;
};

// The failure of a task, or null when it succeeded (runTask alone waits forever for a task that throws).
struct Outcome {
    std::exception_ptr error;
};
// The inner coroutine takes the task by value, which keeps it alive in the coroutine's own frame
// while it is awaited. A result of type T is dropped; only the exception matters.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T>&& task) {
    auto capture = [](QCoro::Task<T> inner) -> QCoro::Task<Outcome> {
        try {
            co_await std::move(inner);
        } catch (...) {
            co_return Outcome{std::current_exception()};
        }
        co_return Outcome{};
    };
    return runTask(capture(std::move(task))).error;
}

// Builds a list rather than a map, so order and repeated keys reach saveConfig as written. A value
// of nullopt asks for the key to be deleted.
ConfigUpdates set(std::initializer_list<std::pair<const char*, std::optional<QJsonValue>>> pairs) {
    ConfigUpdates updates;
    for (const auto& [key, value] : pairs)
        updates.push_back({QString::fromLatin1(key), value});
    return updates;
}

} // namespace

TEST_F(StoreTest, MissingFileAndNullsReadAsDefaults) {
    auto& store = open();
    const ConfigPtr empty = runTask(store.loadConfig());
    EXPECT_EQ(empty->serverUrl, QString::fromUtf8(nv::build::kServiceUrl));
    // These are optionals, so the test is for presence. A stored printLabelsHere of false would
    // count as set and fail here.
    EXPECT_FALSE(empty->deviceToken || empty->machineId || empty->targetDir || empty->printLabelsHere);
    EXPECT_NE(runTask(store.loadConfig()), empty) << "every load gives a new record";
    EXPECT_FALSE(QFile::exists(configPath())) << "reading creates nothing";

    seed(
        R"({"serverUrl":null,"machineId":null,"machineName":42,"printerName":"Zebra","printLabelsHere":false})");
    const ConfigPtr seeded = runTask(open().loadConfig());
    EXPECT_EQ(seeded->serverUrl, QString::fromUtf8(nv::build::kServiceUrl));
    EXPECT_EQ(seeded->machineId, std::nullopt);
    // The file holds the number 42. A value of the wrong type reads as not set, just as null does,
    // and does not fail the load.
    EXPECT_EQ(seeded->machineName, std::nullopt);
    EXPECT_EQ(seeded->printerName, "Zebra");
    // An empty optional does not equal false, so this passes only if the stored false was kept
    // apart from a missing key.
    EXPECT_EQ(seeded->printLabelsHere, false);

    seed(R"({"serverUrl":"http://127.0.0.1:3030"})");
    EXPECT_EQ(runTask(open().loadConfig())->serverUrl, "http://127.0.0.1:3030");
}

TEST_F(StoreTest, PartialUpdatesApplyInOrderAndSurviveARestart) {
    auto& store = open();
    runTask(store.saveConfig({}));
    EXPECT_EQ(fileObject(), QJsonObject()) << "an empty update only saves";

    // Traced in order, machineId becomes m1, is deleted, then becomes m2, so m2 is what stays.
    // Deletions gathered at the end would lose it. A JSON null for pairedAt acts like a deletion
    // and writes no key.
    runTask(store.saveConfig(set({{"machineId", QJsonValue("m1")},
                                  {"machineName", QJsonValue("Brother")},
                                  {"machineId", std::nullopt},
                                  {"targetDir", QJsonValue("/Volumes/EMB")},
                                  {"machineId", QJsonValue("m2")},
                                  {"pairedAt", QJsonValue(QJsonValue::Null)}})));
    EXPECT_EQ(fileObject(),
              (QJsonObject{{"machineId", "m2"}, {"machineName", "Brother"}, {"targetDir", "/Volumes/EMB"}}));

    runTask(store.saveConfig(set({{"machineName", std::nullopt}})));
    const ConfigPtr config = runTask(open().loadConfig());
    EXPECT_EQ(config->machineId, "m2");
    EXPECT_EQ(config->machineName, std::nullopt);
    EXPECT_EQ(config->targetDir, "/Volumes/EMB");
    EXPECT_FALSE(fileObject().contains("machineName"))
        << "not set deletes the key, never stores a placeholder";
}

TEST_F(StoreTest, ConcurrentSavesReachTheDiskInOrder) {
    auto& store = open();
    std::vector<QCoro::Task<void>> saves;
    // QCoro tasks start running when they are called, so all twenty saves are under way before the
    // first is waited for. Waiting inside this loop would leave nothing concurrent to test.
    for (int i = 0; i < 20; ++i)
        saves.push_back(store.saveConfig(set({{"printerName", QJsonValue(QStringLiteral("P%1").arg(i))}})));
    for (auto& save : saves)
        runTask(std::move(save));
    // The last save sets i = 19; an older save landing after it would leave a smaller number here.
    EXPECT_EQ(fileObject().value("printerName"), "P19");
}

TEST_F(StoreTest, TheTokenNeverEntersConfigJson) {
    auto& store = open();
    // With no mask, a file created with default modes would be open to group and others, so the
    // 0600 below has to come from the store itself.
    const mode_t oldMask = ::umask(0); // whatever the user's mask, the token file is private
    runTask(store.saveConfig(set({{"deviceToken", QJsonValue("tok-secret-1")},
                                  {"pairedAt", QJsonValue("2026-01-01T00:00:00.000Z")}})));
    ::umask(oldMask);

    // Searches the raw bytes, so the token is caught under any key, not just deviceToken.
    EXPECT_FALSE(onDisk().contains("tok-secret-1"));
    EXPECT_FALSE(fileObject().contains("deviceToken"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tokenPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // config.json was just shown to be free of the token, so a new store can only have it from the
    // credential side.
    EXPECT_EQ(runTask(open().loadConfig())->deviceToken, "tok-secret-1");
}

TEST_F(StoreTest, AnOldTokenInTheFileMovesToTheCredentialStore) {
    seed(R"({"deviceToken":"tok-old","machineId":"m1"})");
    const ConfigPtr config = runTask(open().loadConfig());
    EXPECT_EQ(config->deviceToken, "tok-old");
    EXPECT_EQ(config->machineId, "m1");
    // Loading alone did the move: no save was called, yet the file has been rewritten without the
    // token and with machineId intact.
    EXPECT_FALSE(onDisk().contains("tok-old"));
    EXPECT_EQ(fileObject(), (QJsonObject{{"machineId", "m1"}}));
    // The second load no longer finds the token in config.json, so this proves it really reached
    // the credential store.
    EXPECT_EQ(runTask(open().loadConfig())->deviceToken, "tok-old");
}

TEST_F(StoreTest, AnOldTokenStaysReadableWhenItCannotBeMoved) {
    seed(R"({"deviceToken":"tok-old"})");
    QFile blocker(m_dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the fallback's folder would be
    // A regular file cannot have children, so creating blocker/device-token fails whatever the
    // user's rights, root included.
    auto& store = open(m_dir.filePath("blocker/device-token"));
    EXPECT_EQ(runTask(store.loadConfig())->deviceToken, "tok-old");
    // The token may leave config.json only once the credential store has it. Removed any earlier,
    // a failed move would lose the pairing.
    EXPECT_TRUE(onDisk().contains("tok-old"));
}

TEST_F(StoreTest, ClearPairingKeepsServerPrinterOptOutAndManifests) {
    auto& store = open();
    runTask(store.saveConfig(set({{"serverUrl", QJsonValue("http://127.0.0.1:3030")},
                                  {"deviceToken", QJsonValue("tok-1")},
                                  {"machineId", QJsonValue("m1")},
                                  {"machineName", QJsonValue("Brother")},
                                  {"machineFormat", QJsonValue("PES")},
                                  {"targetDir", QJsonValue("/Volumes/EMB")},
                                  {"pairedAt", QJsonValue("2026-01-01T00:00:00.000Z")},
                                  {"printerName", QJsonValue("Zebra")},
                                  {"printLabelsHere", QJsonValue(false)}})));
    runTask(store.saveManifest("/Volumes/EMB", "uuid:A", {{"i1", "a.pes"}}));
    runTask(store.saveInFlight(QJsonObject{{"i1", QJsonObject{{"jobId", "7"}}}}));

    runTask(store.clearPairing());
    // Compares the whole object, so any pairing key or ledger left behind fails too. The manifest
    // stays although targetDir is gone, because it is filed by folder, then by drive.
    EXPECT_EQ(fileObject(), (QJsonObject{{"serverUrl", "http://127.0.0.1:3030"},
                                         {"printerName", "Zebra"},
                                         {"printLabelsHere", false},
                                         {"manifests:/Volumes/EMB",
                                          QJsonObject{{"uuid:A", QJsonObject{{"i1", "a.pes"}}}}}}));
    EXPECT_FALSE(QFile::exists(tokenPath()));
    const ConfigPtr config = runTask(open().loadConfig());
    EXPECT_EQ(config->deviceToken, std::nullopt);
    EXPECT_EQ(config->targetDir, std::nullopt);
    // Goes through m_store because the open() above replaced the object that store refers to.
    EXPECT_EQ(runTask(m_store->loadInFlight()), QJsonObject());
}

TEST_F(StoreTest, AFailurePartWaySavesWhatWasAppliedBeforeIt) {
    QFile blocker(m_dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    auto& store = open(m_dir.filePath("blocker/device-token"));
    // The updates go machineId, deviceToken, targetDir, and the second one fails at the blocker.
    // The first still reaches the disk, the third is never applied, and the caller gets the error.
    EXPECT_TRUE(failureOf(store.saveConfig(set({{"machineId", QJsonValue("m1")},
                                                {"deviceToken", QJsonValue("tok-1")},
                                                {"targetDir", QJsonValue("/Volumes/EMB")}}))));
    EXPECT_EQ(fileObject(), (QJsonObject{{"machineId", "m1"}}));
}

// A manifest kept for the folder alone, before drives were told apart, belongs to the first drive
// seen there; the next drive starts empty.
TEST_F(StoreTest, AFolderManifestGoesToTheFirstDriveSeenThere) {
    seed(R"({"manifest:/media/usb":{"i1":"a.pes"}})");
    auto& store = open();
    EXPECT_EQ(runTask(store.loadManifest("/media/usb", "uuid:A")), (Manifest{{"i1", "a.pes"}}));
    runTask(store.saveManifest("/media/usb", "uuid:A", {{"i1", "a.pes"}, {"i2", "b.pes"}}));
    // The old entry went to uuid:A on the first load. If it were still offered to later drives,
    // uuid:B would claim files that were never written to it.
    EXPECT_EQ(runTask(store.loadManifest("/media/usb", "uuid:B")), Manifest());
    EXPECT_FALSE(fileObject().contains("manifest:/media/usb"));
    // Read by a fresh store, so the entry now filed under uuid:A is on the disk and not only in
    // memory.
    EXPECT_EQ(runTask(open().loadManifest("/media/usb", "uuid:A")),
              (Manifest{{"i1", "a.pes"}, {"i2", "b.pes"}}));
}

TEST_F(StoreTest, ManifestsAndLedger) {
    auto& store = open();
    // Records uuid:A as the drive seen in this folder. Loads without a drive id and manifestCount
    // rely on this record, and saving a manifest for uuid:B further down does not change it.
    runTask(store.saveDrive("/Volumes/EMB", {"/Volumes/EMB", "uuid:A"}));
    runTask(store.saveManifest("/Volumes/EMB", "uuid:A", {{"i1", "a.pes"}, {"i2", "b.pes"}}));
    runTask(store.saveManifest("/Volumes/EMB", "uuid:B", {{"i4", "d.pes"}}));
    // A trailing slash makes a different key, since paths are not normalised. This neither
    // replaces nor joins the two entries saved for the same folder without the slash.
    runTask(store.saveManifest("/Volumes/EMB/", "uuid:A", {{"i3", "c.pes"}}));
    EXPECT_EQ(runTask(store.loadManifest("/Volumes/EMB", "uuid:A")),
              (Manifest{{"i1", "a.pes"}, {"i2", "b.pes"}}));
    EXPECT_EQ(runTask(store.loadManifest("/Volumes/EMB", "uuid:B")), (Manifest{{"i4", "d.pes"}}));
    EXPECT_EQ(runTask(store.loadManifest("/Volumes/EMB", "uuid:C")), Manifest());
    EXPECT_EQ(runTask(store.loadManifest("/Volumes/EMB", std::nullopt)),
              (Manifest{{"i1", "a.pes"}, {"i2", "b.pes"}})); // the drive seen last
    EXPECT_EQ(runTask(store.loadManifest("/Volumes/EMB/", "uuid:A")), (Manifest{{"i3", "c.pes"}}));
    EXPECT_EQ(runTask(store.loadManifest("/elsewhere", "uuid:A")), Manifest());
    EXPECT_EQ(runTask(store.loadDrive("/Volumes/EMB")), (DriveRecord{"/Volumes/EMB", "uuid:A"}));

    auto config = std::make_shared<LinkConfig>();
    EXPECT_EQ(runTask(m_store->manifestCount(config)), 0) << "no folder, no count";
    config->targetDir = "/Volumes/EMB";
    // The count takes the folder from the config and the drive from the record of the one last
    // seen: uuid:A holds i1 and i2, hence 2, and the entry of uuid:B is not added.
    EXPECT_EQ(runTask(m_store->manifestCount(config)), 2);

    // Junk in a hand-edited file names no file this program wrote.
    seed(
        R"({"manifest:/x":{"i1":"a.pes","i2":7,"i3":null,"i4":["b"]},"manifest:/y":"oops","inFlightLabels":[1]})");
    auto& reopened = open();
    // Of the four entries only i1 holds a string. The number, the null and the array are dropped
    // one by one, without giving up the rest of the manifest.
    EXPECT_EQ(runTask(reopened.loadManifest("/x", "uuid:A")), (Manifest{{"i1", "a.pes"}}));
    EXPECT_EQ(runTask(reopened.loadManifest("/y", "uuid:A")), Manifest());
    EXPECT_EQ(runTask(reopened.loadInFlight()), QJsonObject());
    // The ledger is kept as free-form JSON, so the nested null and the large number have to come
    // back exactly as they went in.
    const QJsonObject ledger{
        {"i9", QJsonObject{{"jobId", "12"}, {"printer", QJsonValue::Null}, {"at", 1.5e12}}}};
    runTask(reopened.saveInFlight(ledger));
    EXPECT_EQ(runTask(open().loadInFlight()), ledger);
}

// Summaries sit beside the manifests under a key of their own: a manifest stored before them reads as
// it did, and an entry that cannot be read back is left out.
TEST_F(StoreTest, SummariesBesideTheManifestsOfEachDrive) {
    // The seed has a manifest and a drive record but no summaries key, as in a file written before
    // summaries existed.
    seed(R"({"manifests:/Volumes/EMB":{"uuid:A":{"i1":"a.pes","i2":"b.pes"}},)"
         R"("drive:/Volumes/EMB":{"mountRoot":"/Volumes/EMB","id":"uuid:A"}})");
    auto& store = open();
    EXPECT_EQ(runTask(store.loadManifest("/Volumes/EMB", "uuid:A")),
              (Manifest{{"i1", "a.pes"}, {"i2", "b.pes"}}));
    EXPECT_EQ(runTask(store.loadSummaries("/Volumes/EMB", "uuid:A")), Summaries());

    const nv::designs::DesignSummary rose{
        nv::designs::Format::Pes, 120.4, 85, 12345, 2, {{255, 0, 0}, {0, 0, 255}}, QString(64, u'a')};
    runTask(store.saveSummaries("/Volumes/EMB", "uuid:A", {{"i1", rose}}));
    runTask(store.saveSummaries("/Volumes/EMB", "uuid:B", {{"i9", rose}}));
    EXPECT_EQ(runTask(open().loadSummaries("/Volumes/EMB", "uuid:A")), (Summaries{{"i1", rose}}));
    // uuid:B was saved later, but the seeded drive record still names uuid:A, and that record
    // decides.
    EXPECT_EQ(runTask(open().loadSummaries("/Volumes/EMB", std::nullopt)), (Summaries{{"i1", rose}}))
        << "the drive seen last";
    EXPECT_EQ(runTask(open().loadSummaries("/Volumes/EMB", "uuid:B")), (Summaries{{"i9", rose}}));
    EXPECT_EQ(runTask(open().loadSummaries("/elsewhere", "uuid:A")), Summaries());
    EXPECT_EQ(runTask(open().loadManifest("/Volumes/EMB", "uuid:A")),
              (Manifest{{"i1", "a.pes"}, {"i2", "b.pes"}}));

    // toObject() hands out copies, so a change to the innermost object counts only once each level
    // is inserted back into the one around it.
    QJsonObject file = fileObject();
    QJsonObject byDrive = file.value("summaries:/Volumes/EMB").toObject();
    QJsonObject entries = byDrive.value("uuid:A").toObject();
    entries.insert("i2", QJsonObject{{"format", "PES"}});
    byDrive.insert("uuid:A", entries);
    file.insert("summaries:/Volumes/EMB", byDrive);
    seed(QJsonDocument(file).toJson());
    // The entry for i2 has a format and nothing else, so it cannot be rebuilt and is skipped,
    // while i1 beside it still loads.
    EXPECT_EQ(runTask(open().loadSummaries("/Volumes/EMB", "uuid:A")), (Summaries{{"i1", rose}}));
}

TEST_F(StoreTest, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
    // Three ways to be unreadable: JSON cut off before its end, valid JSON that is not an object,
    // and bytes that are not text.
    for (const QByteArray& junk :
         {QByteArray("{\"machineId\": \"m1\""), QByteArray("[1,2]"), QByteArray("\xff\xfe{")}) {
        SCOPED_TRACE(junk.toStdString());
        // Clears the set-aside copy of the previous round as well; otherwise the count of 1 below
        // would grow with each round.
        for (const QString& f : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(f));
        seed(junk);
        auto& store = open();
        // The cut-off text does contain an m1, but nothing is salvaged from a file that does not
        // parse.
        EXPECT_EQ(runTask(store.loadConfig())->machineId, std::nullopt);
        runTask(store.saveConfig(set({{"printerName", QJsonValue("Zebra")}})));
        EXPECT_EQ(fileObject(), (QJsonObject{{"printerName", "Zebra"}}));

        const QStringList aside = QDir(m_dir.path()).entryList({"config.json.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(m_dir.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // Kept byte for byte, so whatever can still be recovered by hand is there.
        EXPECT_EQ(kept.readAll(), junk);
    }
}

TEST_F(StoreTest, AFileThatCannotBeReadFailsTheLoadAndIsTriedAgain) {
    auto& store = open();
    runTask(store.saveConfig(set({{"machineId", QJsonValue("m1")}})));
    const QByteArray before = onDisk();
    // Unreadable while whole: the name taken by something that opens but cannot be read as a file.
    ASSERT_TRUE(QFile::rename(configPath(), m_dir.filePath("kept")));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("config.json"));

    // A new store is needed: the old one already holds m1 in memory and would not have to read the
    // file.
    auto& failing = open();
    const auto error = failureOf(failing.loadConfig());
    // Has to stop the test when null, because rethrowing a null exception_ptr is undefined
    // behaviour.
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("config.json: ")) << e.what();
    }
    EXPECT_TRUE(QFileInfo(configPath()).isDir()) << "set aside";
    EXPECT_TRUE(QDir(m_dir.path()).entryList({"config.json.corrupt-*"}, QDir::AllEntries).isEmpty());
    // A store that took the failed load for an empty one would save only the printer here and lose
    // machineId for good.
    EXPECT_TRUE(failureOf(failing.saveConfig(set({{"printerName", QJsonValue("Zebra")}}))))
        << "wrote over it";

    // Readable again: the same store loads on its next try, with nothing forgotten.
    ASSERT_TRUE(QDir(m_dir.path()).rmdir("config.json"));
    ASSERT_TRUE(QFile::rename(m_dir.filePath("kept"), configPath()));
    // No open() in between: the failed load must not be remembered as the result.
    EXPECT_EQ(runTask(failing.loadConfig())->machineId, "m1");
    EXPECT_EQ(onDisk(), before);
}

TEST_F(StoreTest, FilesArePrivateWhateverTheUmask) {
    const mode_t oldMask = ::umask(022);
    struct Case {
        const char* name;
        mode_t folderBefore;
        // With nullopt there is no earlier file, and the save has to create it.
        std::optional<mode_t> fileBefore; // an earlier file with this mode
        bool sameContent;                 // the save finds on disk what it would write
    };
    const Case cases[] = {
        {"fresh folder", 0755, std::nullopt, false},
        {"older readable file", 0755, 0644, false},
        {"older readable file already up to date", 0775, 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = m_dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), c.folderBefore), 0);
        const QString path = dir + "/config.json";
        // Has to match the store's own output byte for byte, or the save would see a difference
        // and rewrite the file, and the up-to-date case would not be tested.
        const QByteArray content = QJsonDocument(QJsonObject{{"printerName", "Zebra"}}).toJson();
        if (c.fileBefore) {
            QFile earlier(path);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            // In the up-to-date case the save has nothing to write, yet it must still tighten 0644
            // to 0600. Setting modes only while writing would miss this.
            earlier.write(c.sameContent ? content : QByteArray("{}"));
            earlier.close();
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), *c.fileBefore), 0);
        }
        nv::platform::JsonFileStore file(path);
        runTask(file.open());
        file.set("printerName", QJsonValue("Zebra"));
        runTask(file.save());

        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &info), 0);
        // The folder existed before with 0755 or 0775, so this shows that its mode is changed and
        // not merely set on creation.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    ::umask(oldMask);
}

TEST_F(StoreTest, AFailedSaveLeavesThePreviousFileWhole) {
    auto& store = open();
    runTask(store.saveConfig(set({{"printerName", QJsonValue("Zebra")}})));
    const QByteArray before = onDisk();

    // The disk "fills up" in the middle of the write: files may not grow beyond 64 bytes.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Going over the limit raises SIGXFSZ, which kills the process by default. With the signal
    // ignored, the write fails with an error the store can report.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard one stays, so an ordinary user may raise the soft
    // limit back afterwards.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Only the outcome is kept here, so the limit is lifted and the handler restored before the
    // checks run and print. The 4096 characters are far past the 64 bytes allowed.
    const bool failed =
        bool(failureOf(store.saveConfig(set({{"machineName", QJsonValue(QString(4096, u'x'))}}))));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(failed);
    EXPECT_EQ(onDisk(), before);
    // Hidden files are listed too, so a temporary file with a leading dot would not go unnoticed.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"})
        << "no temporary file left behind";

    // The target path taken by a folder: the save fails and nothing is replaced.
    QFile::remove(configPath());
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("config.json"));
    EXPECT_TRUE(failureOf(store.saveConfig({})));
    EXPECT_TRUE(QFileInfo(configPath()).isDir());
}

TEST_F(StoreTest, ASaveThatChangesNothingLeavesTheFileAloneAndAMissingFileIsWrittenAgain) {
    auto& store = open();
    runTask(store.saveConfig(set({{"printerName", QJsonValue("Zebra")}})));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(configPath()).constData(), &before), 0);

    runTask(store.saveConfig(set({{"printerName", QJsonValue("Zebra")}})));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(configPath()).constData(), &after), 0);
    // Replacing a file by renaming a new one over it changes the inode number, so an equal number
    // means the same file is still in place.
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged store is not replaced";

    ASSERT_TRUE(QFile::remove(configPath()));
    // Nothing has changed in memory, but the missing file must still count as a reason to write.
    // The printer comes back from the store's own copy.
    runTask(store.saveConfig({}));
    EXPECT_EQ(fileObject().value("printerName"), "Zebra");
}
