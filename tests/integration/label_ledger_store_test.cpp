/*
 * Runs the label pipeline over a real config store on disk, with the cloud and the spooler
 * replaced by in-memory lists, to check that the in-flight ledger outlives the objects that wrote
 * it. The test seeds config.json with damaged entries, makes one pass with a first store and
 * pipeline, then builds a second pair over the same directory. Both runs share the one fake world,
 * so its lists show whether a label was printed or acknowledged twice.
 */
#include "labels/label_pipeline.h"

#include "engine/config_store.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"

#include "coro.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

using nv::engine::ConfigStore;
using nv::engine::LabelDeps;
using nv::labels::LabelPipeline;
using nv::test::runTask;

namespace {

// The cloud and the spooler, in memory; the ledger goes to the real store.
struct CloudAndSpooler {
    QStringList pending;
    QStringList printed;
    QStringList acknowledged;
    QMap<QString, QString> jobStates;

    // The callbacks keep a pointer to this object and a reference to the store, so both must
    // outlive the returned deps.
    LabelDeps deps(ConfigStore& store) {
        LabelDeps d;
        d.pending = [this] { return list(); };
        d.fetchPdf = [](QString id) { return fetch(std::move(id)); };
        d.print = [this](QByteArray pdf, std::optional<nv::engine::LabelSize>) {
            return print(std::move(pdf));
        };
        d.printer = [] { return std::optional<QString>(); };
        d.jobState = [this](QString job, std::optional<QString>) { return state(std::move(job)); };
        d.markPrinted = [this](QString id) { return mark(std::move(id)); };
        d.loadInFlight = [&store] { return store.loadInFlight(); };
        d.saveInFlight = [&store](QJsonObject ledger) { return store.saveInFlight(std::move(ledger)); };
        d.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
        return d;
    }

private:
    QCoro::Task<QStringList> list() { co_return QStringList(pending); }
    static QCoro::Task<std::optional<nv::engine::LabelPdf>> fetch(QString id) {
        // The item id serves as the PDF's bytes, so `printed` ends up listing ids: item A is
        // fetched as "A" and recorded as "A".
        co_return nv::engine::LabelPdf{id.toUtf8(), std::nullopt};
    }
    QCoro::Task<QString> print(QByteArray pdf) {
        printed << QString::fromUtf8(pdf);
        // Counted after the append, so the first job is "201" and cannot collide with the seeded
        // job "5".
        const QString job = QString::number(200 + printed.size());
        jobStates.insert(job, QStringLiteral("printing"));
        co_return QString(job);
    }
    QCoro::Task<QString> state(QString job) { co_return jobStates.value(job, QStringLiteral("unknown")); }
    QCoro::Task<void> mark(QString id) {
        acknowledged << id;
        // Until this runs the item stays pending, so a second pass is offered it again.
        pending.removeAll(id);
        co_return;
    }
};

// One run of the program over the store files in `dir`.
struct Installation {
    explicit Installation(const QTemporaryDir& dir)
        : file(dir.filePath("config.json"))
        , credentials(QStringLiteral("com.nordvane.link.test"), dir.filePath("device-token"))
        , store(file, credentials) {}

    // Members are built in this order and destroyed in reverse; the store is constructed from the
    // two above it.
    nv::platform::JsonFileStore file;
    nv::platform::KeychainCredentialStore credentials;
    ConfigStore store;
    LabelPipeline pipeline;
};

class LabelLedgerStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // No credential service: the store never waits for one.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
    }

    QJsonObject onDisk() const {
        QFile f(m_dir.filePath("config.json"));
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    QTemporaryDir m_dir;
};

TEST_F(LabelLedgerStoreTest, LedgerSurvivesARestartAndToleratesDamage) {
    ASSERT_TRUE(m_dir.isValid());
    {
        // An earlier version left one entry that cannot be followed and one without a time.
        QFile f(m_dir.filePath("config.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // J is not an object at all; K has a number for its job id and text for its time.
        f.write(R"({"inFlightLabels": {"J": "junk", "K": {"jobId": 5, "at": "yesterday"}}})");
    }
    CloudAndSpooler world;
    world.pending = {"A"};
    // Keeps K's job live, so its repaired entry stays in the ledger to the end.
    world.jobStates.insert("5", "printing");
    auto cfg = std::make_shared<nv::engine::LinkConfig>();
    cfg->deviceToken = QStringLiteral("token");

    {
        Installation first(m_dir);
        EXPECT_EQ(runTask(first.pipeline.printPendingLabels(cfg, world.deps(first.store), false)),
                  QStringList());
        EXPECT_EQ(world.printed, QStringList{"A"});
    }
    // Read from the file itself, not through the store, so a repair made only in memory would not
    // pass.
    const QJsonObject stored = onDisk().value("inFlightLabels").toObject();
    EXPECT_EQ(stored.keys(), (QStringList{"A", "K"})); // the junk entry is gone
    // The number 5 has become "5", the absent printer null, and "yesterday" 0.
    EXPECT_EQ(stored.value("K").toObject(),
              (QJsonObject{{"jobId", "5"}, {"printer", QJsonValue::Null}, {"at", 0}}));

    // A is still pending here, and this pipeline is new, so only the ledger on disk can tell it
    // that A was already sent.
    Installation second(m_dir);
    runTask(second.pipeline.printPendingLabels(cfg, world.deps(second.store), false));
    EXPECT_EQ(world.printed, QStringList{"A"}); // in flight, not printed again

    world.jobStates[stored.value("A").toObject().value("jobId").toString()] = "completed";
    const auto check = runTask(second.pipeline.checkInFlight(cfg, world.deps(second.store)));
    EXPECT_EQ(world.acknowledged, QStringList{"A"});
    EXPECT_EQ(check.live, 1); // K is still printing
    EXPECT_EQ(onDisk().value("inFlightLabels").toObject().keys(), QStringList{"K"});
}

} // namespace
