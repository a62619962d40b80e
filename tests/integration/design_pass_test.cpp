// The mirroring pass reads every design before it reaches the machine: the development cloud over real
// HTTP, the real command table, file thread and store, and a real folder.
#include "coro.h"
#include "design_writers/sample_designs.h"
#include "designs/design_check.h"
#include "devcloud.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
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
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace nv::engine;
using nv::design_writers::sampleDesign;
using nv::designs::Format;
using nv::test::DevCloud;
using nv::test::runTask;

// Stays in the global namespace because gtest finds PrintTo by argument-dependent lookup, which
// for QString searches there and ignores the unnamed namespace below. Without it a failed
// comparison would print a QString element by element instead of as text.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The warnings logged while a test runs.
QStringList g_warnings;

// Qt takes a plain function pointer here, so there is no object to hold state and the texts go to
// a global list. While this handler is installed, messages of other types are dropped. An entry
// reads "category: text", and the tests search it by substring.
void keepWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg)
        g_warnings << QString::fromLatin1(context.category) + QStringLiteral(": ") + text;
}

// A missing file and an empty one both give an empty array, so a caller that must tell them apart
// checks for existence as well.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The expected value for a row: the design check run directly on the bytes, outside the pass, with
// the format fixed to PES. It is none when the check gives no summary.
std::optional<nv::designs::DesignSummary> summaryOf(const QByteArray& bytes, const QString& name) {
    return nv::designs::checkDesign(bytes, u"pes", name).summary;
}

// The real command table, counting the files read through it.
struct ReadCountingTable final : nv::Commands {
    // The calls go through to this table unchanged. The count runs from the fixture's construction
    // and fresh() does not reset it, so a test that calls fresh() in a loop sees the sum over its
    // rounds.
    nv::host::CommandTable table;
    int reads = 0;
    QCoro::Task<nv::CommandResult> invoke(QString name, QJsonObject args) override {
        return table.invoke(std::move(name), std::move(args));
    }
    QCoro::Task<nv::CommandResult> invokeWithBytes(QString name, QJsonObject args,
                                                   nv::BinaryArgs bytes) override {
        return table.invokeWithBytes(std::move(name), std::move(args), std::move(bytes));
    }
    QCoro::Task<nv::BytesResult> invokeForBytes(QString name, QJsonObject args) override {
        // The comparison adds 1 or 0, and has to come before the name is moved away on the next
        // line.
        reads += name == u"read_file";
        return table.invokeForBytes(std::move(name), std::move(args));
    }
};

// The "loaded" events the cloud heard for `itemId`.
int loadedEvents(const QJsonArray& log, const QString& itemId) {
    // The log holds a request's body as a string, so it is parsed a second time to reach its type.
    // A body that is no JSON object parses to an empty one and is not counted.
    int count = 0;
    for (const QJsonValue entry : log)
        if (entry[QStringLiteral("path")].toString() ==
                QStringLiteral("/api/bridge/items/%1/events").arg(itemId) &&
            QJsonDocument::fromJson(entry[QStringLiteral("body")].toString().toUtf8())
                    .object()
                    .value(QStringLiteral("type")) == QStringLiteral("loaded"))
            ++count;
    return count;
}

// Counts requests for the item's file whatever the cloud answered, so a file that was fetched and
// then refused counts too.
int downloads(const QJsonArray& log, const QString& itemId) {
    int count = 0;
    for (const QJsonValue entry : log)
        count += entry[QStringLiteral("path")].toString() ==
                 QStringLiteral("/api/bridge/items/%1/file").arg(itemId);
    return count;
}

// The cloud is started once and shared by the suite, while the folder, the stores, the clients and
// the counters are new for each test. SetUp therefore has to empty the cloud, and a test that runs
// several cases calls fresh() again before each one.
class DesignPass : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Both are removed before the cloud starts and before a fixture is built, so neither this
        // process nor a child that inherits its environment finds a session bus or a display.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
        s_cloud = new DevCloud;
        s_cloud->start();
    }
    static void TearDownTestSuite() {
        delete s_cloud;
        s_cloud = nullptr;
    }

    void SetUp() override {
        // Installed before fresh(), which clears the list as one of its last steps, so a warning
        // from setting up the cloud does not count against the test.
        m_previousHandler = qInstallMessageHandler(keepWarnings);
        fresh();
    }
    void TearDown() override { qInstallMessageHandler(m_previousHandler); }

    // An empty cloud but for this computer's machine, and nothing remembered from a pass before.
    void fresh(const QString& format = QStringLiteral("PES")) {
        // The order matters: the reset comes first, then the machine is added, and only its new id
        // can be paired to give the device token.
        cloud().reset();
        m_machine = cloud().addMachine(QStringLiteral("Brother PR680W"), format)["id"].toString();
        m_config->serverUrl = cloud().baseUrl();
        m_config->deviceToken = cloud().pairedDevice(m_machine);
        m_config->machineId = m_machine;
        // The cloud is given the format as written, "PES", and the configuration holds it in lower
        // case, "pes". The object is changed in place, so the next pass sees the new values
        // through the same pointer.
        m_config->machineFormat = format.toLower();
        m_config->targetDir = m_folder.path();
        g_warnings.clear();
        m_unread->clear();
        // Hidden files are listed too, so a leftover whose name starts with a dot cannot reach the
        // next case, where a refusal expects an entirely empty folder.
        for (const QString& name : QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(folderFile(name));
    }

    static DevCloud& cloud() { return *s_cloud; }

    SyncResult pass() { return passWith(m_store); }
    // The dependencies are built anew for each pass, so what carries over is what the store, the
    // configuration and the unread set hold. Passing another store over the same file stands for a
    // restart.
    SyncResult passWith(ConfigStore& store) {
        MirrorDeps deps = makeMirrorDeps(m_client, m_native, store, m_config);
        // Passes share this one set, so a file noted there by one pass is known to the next.
        // Clearing it plays the loss of memory at a restart.
        deps.unread = m_unread;
        return runTask(mirrorQueue(std::move(deps), m_machine));
    }
    // The folder as a flash drive carried to the machine, and back.
    void takeFolderAway() { ASSERT_TRUE(QDir().rename(m_folder.path(), m_folder.path() + "-away")); }
    // Has to follow takeFolderAway before the fixture ends, as the temporary directory is removed
    // under its first name. The assertion in either helper returns from the helper only; the test
    // goes on after a failed rename.
    void bringFolderBack() { ASSERT_TRUE(QDir().rename(m_folder.path() + "-away", m_folder.path())); }

    QString folderFile(const QString& name) const { return m_folder.filePath(name); }

    // An order whose file is `content`, also when that is empty.
    QString addOrderWith(const QString& filename, const QByteArray& content) {
        const QJsonObject body{{QStringLiteral("machineId"), m_machine},
                               {QStringLiteral("filename"), filename},
                               {QStringLiteral("contentBase64"), QString::fromLatin1(content.toBase64())}};
        // The returned id is what loadedEvents and downloads look for in the paths of the request
        // log.
        return cloud().control("POST", QStringLiteral("/control/orders"), body)["item"]["id"].toString();
    }

    static DevCloud* s_cloud;
    QtMessageHandler m_previousHandler = nullptr;
    QString m_machine;
    QTemporaryDir m_folder;
    // Kept apart from the design folder, so renaming that folder or emptying it leaves the
    // configuration and the token in place.
    QTemporaryDir m_data;
    ReadCountingTable m_commands;
    std::shared_ptr<UnreadFiles> m_unread = std::make_shared<UnreadFiles>();
    nv::net::CurlHttpClient m_http;
    nv::platform::QtSystemInfo m_system;
    nv::test::VirtualClock m_clock;
    // Members are constructed in the order they are declared and destroyed in reverse. The client,
    // the command client and the store must each stay below the objects they are built from.
    BridgeClient m_client{m_http, m_system, m_clock};
    NativeCommandClient m_native{m_commands};
    nv::platform::JsonFileStore m_file{m_data.filePath("config.json")};
    nv::platform::KeychainCredentialStore m_credentials{"com.nordvane.link.test",
                                                        m_data.filePath("device-token")};
    ConfigStore m_store{m_file, m_credentials};
    ConfigPtr m_config = std::make_shared<LinkConfig>();
};

DevCloud* DesignPass::s_cloud = nullptr;

} // namespace

// One order per row for a machine that takes PES: what reaches the folder, the cloud and the row.
TEST_F(DesignPass, EveryDesignIsReadBeforeItReachesTheMachine) {
    QByteArray unknownVersion = sampleDesign(Format::Pes, u"rose");
    // A PES file starts with "#PES" in bytes 0 to 3 and four version digits in bytes 4 to 7.
    // Replacing four bytes by four keeps the length, so every offset further on still holds and
    // only the version is strange.
    unknownVersion.replace(4, 4, "0099");
    // An empty pair of braces in the sample column means no sample, and the content column is
    // used. The "empty" case has both columns blank, so it uploads a file of zero bytes.
    const struct {
        const char* name;
        QString filename;
        std::optional<QString> sample; // the cloud's own sample, else `content`
        QByteArray content;
        QString refusal; // empty: written
        QString logged;  // a warning that names the file and says this
    } cases[] = {
        {"the machine's format", "rose.pes", "pes", {}, {}, {}},
        {"another design format", "rose.pes", "dst", {}, "not a PES design: the file is a DST design", {}},
        {"an HTML error page", "rose.pes", "html", {}, "not a design file: the file is an HTML page", {}},
        {"JSON", "rose.pes", {}, R"({"error":"not found"})", "not a design file: the file is JSON text", {}},
        {"empty", "rose.pes", {}, {}, "not a design file: the file is empty", {}},
        {"a ZIP archive",
         "rose.pes",
         {},
         QByteArray("PK\x03\x04", 4) + QByteArray(60, '\0'),
         "not a design file: the file is a ZIP archive",
         {}},
        {"an unknown version of the machine's format",
         "rose.pes",
         {},
         unknownVersion,
         {},
         "PES version 0099 is not one the reader knows"},
        {"a name of another format",
         "rose.dst",
         "pes",
         {},
         "not a PES design: the file name ends in .dst",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, and the checks below count files, events and warnings
        // exactly, so each case needs a clean start.
        fresh();
        const QString id = c.sample
                               ? cloud().addSampleOrder(m_machine, c.filename, *c.sample)["id"].toString()
                               : addOrderWith(c.filename, c.content);

        const SyncResult result = pass();
        ASSERT_TRUE(result.files);
        // One order must give one row, also when its file was refused.
        ASSERT_EQ(result.files->size(), 1u);
        const SyncFile& row = result.files->front();
        const QJsonArray log = cloud().requests();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join('\n').toStdString();
            // Checked on its own because contentOf gives the same empty array for a file that is
            // not there.
            EXPECT_TRUE(QFile::exists(folderFile(c.filename)));
            EXPECT_EQ(loadedEvents(log, id), 1);
            EXPECT_TRUE(row.onMachine);
            EXPECT_EQ(row.problem, QString());
            const QByteArray written = contentOf(folderFile(c.filename));
            // A case with an expected warning is written but carries no summary: version 0099
            // reaches the folder, yet the reader has nothing to say about it.
            EXPECT_EQ(row.summary, c.logged.isEmpty() ? summaryOf(written, c.filename) : std::nullopt);
            if (c.logged.isEmpty()) {
                // Without this, the comparison above would also pass if the row and the direct
                // check both came out with no summary.
                ASSERT_TRUE(row.summary);
                EXPECT_EQ(row.summary->sha256, summaryOf(written, c.filename)->sha256);
            }
        } else {
            // The error list puts the file name before the reason, as in "rose.pes: not a PES
            // design: the file is a DST design", while the row's problem holds the reason alone.
            EXPECT_EQ(result.errors, QStringList{c.filename + ": " + c.refusal});
            EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
            EXPECT_EQ(loadedEvents(log, id), 0);
            EXPECT_FALSE(row.onMachine);
            EXPECT_EQ(row.problem, c.refusal);
            EXPECT_EQ(row.summary, std::nullopt);
            // The cloud may put the file right: the next pass fetches it again.
            pass();
            // One download from each of the two passes, as the log is not cleared between them. A
            // remembered refusal would leave the count at 1.
            EXPECT_EQ(downloads(cloud().requests(), id), 2);
        }
        if (!c.logged.isEmpty()) {
            // The filters are chained, so a single message must hold both the file name and the
            // phrase, and it must have been logged once.
            EXPECT_EQ(g_warnings.filter(c.filename).filter(c.logged).size(), 1)
                << g_warnings.join('\n').toStdString();
        }
    }
}

// The refusal rule on each machine: only what is positively no design of the machine's format stays
// away from it; a design the reader cannot follow to its end is written with a log line.
TEST_F(DesignPass, OnlyWhatIsPositivelyNoDesignOfTheMachineIsRefused) {
    const QByteArray dst = sampleDesign(Format::Dst, u"rose");
    QByteArray jef = sampleDesign(Format::Jef, u"rose").chopped(2);
    // The header counts the stitch data that is there.
    const quint32 points = (uchar(jef[28]) | uchar(jef[29]) << 8) - 1;
    // Cutting two bytes took one point off the end, so the count at offset 28, low byte first,
    // goes down by one. Bytes 2C 01 would be 300 and become 2B 01, which is 299. The casts to
    // uchar keep a byte of 80 or more from turning negative. Only 16 bits are handled, so the
    // sample must stay below 65536 points.
    jef[28] = char(points & 0xFF);
    jef[29] = char(points >> 8);
    const QByteArray pes = sampleDesign(Format::Pes, u"rose");
    // The PEC part of the sample starts at byte 18: 8 bytes of magic and version, 4 bytes for the
    // PEC offset and 6 more. A sample laid out differently would need another sum.
    const qsizetype pec = 8 + 4 + 6;
    // The distance to the thumbnail is read from bytes 514 and 515 of the PEC part, low byte
    // first, and counts from its byte 512. With 34 02 it would be 564, so the thumbnail would
    // start at 18 + 512 + 564 = 1094 and the shortened file would keep bytes 0 to 1093.
    const qsizetype thumbnail = pec + 512 + (uchar(pes[pec + 514]) | uchar(pes[pec + 515]) << 8);
    // EXP has no header, so these JPEG start bytes are also valid stitch data: the signed moves
    // (-1, -40) and (-1, -32). First bytes that look like an image must therefore not be enough to
    // refuse an EXP file.
    const QByteArray expLikeJpeg = QByteArray("\xff\xd8\xff\xe0", 4) + sampleDesign(Format::Exp, u"rose");
    QByteArray json("[0");
    // Room is set aside first because the loop makes over 33 million appends of two bytes. The
    // result is one valid array, so its size alone must not change the answer the small JSON file
    // gets.
    json.reserve(64 * 1024 * 1024);
    while (json.size() < 64 * 1024 * 1024 - 1)
        json += ",0";
    json += ']';
    const QString text = QStringLiteral("not a design file: the file is text");
    const struct {
        const char* name;
        QString format;
        QString filename;
        QByteArray content;
        QString refusal; // empty: written
        QString logged;  // written without a summary, with a warning that names the file and says this
    } cases[] = {
        {"DST without end record", "DST", "rose.dst", dst.chopped(3), {}, "the DST file has no end record"},
        {"JEF without end mark", "JEF", "rose.jef", jef, {}, "the JEF file has no end mark"},
        {"PES without thumbnail",
         "PES",
         "rose.pes",
         pes.first(thumbnail),
         {},
         "the PES file has no thumbnail where its header puts it"},
        {"EXP with image-like first bytes", "EXP", "rose.exp", expLikeJpeg, {}, {}},
        {"plain text on PES", "PES", "rose.pes", "Service unavailable", text, {}},
        {"plain text on DST", "DST", "rose.dst", "Service unavailable", text, {}},
        {"plain text on VP3", "VP3", "rose.vp3", "Service unavailable", text, {}},
        {"64 MiB of JSON-looking text",
         "PES",
         "rose.pes",
         json,
         "not a design file: the file is JSON text",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the format for both the cloud's machine and the configuration, so the same plain
        // text is judged once as PES, once as DST and once as VP3.
        fresh(c.format);
        const QString id = addOrderWith(c.filename, c.content);

        const SyncResult result = pass();
        ASSERT_TRUE(result.files);
        ASSERT_EQ(result.files->size(), 1u);
        const SyncFile& row = result.files->front();
        const QJsonArray log = cloud().requests();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join('\n').toStdString();
            // The damaged designs must arrive byte for byte, with nothing repaired. As no written
            // case here has empty content, this also proves that the file exists.
            EXPECT_EQ(contentOf(folderFile(c.filename)), c.content);
            EXPECT_EQ(loadedEvents(log, id), 1);
            EXPECT_TRUE(row.onMachine);
            EXPECT_EQ(row.problem, QString());
            // The EXP case expects no warning and must have a summary; the three cut designs
            // expect a warning and must have none.
            EXPECT_EQ(row.summary.has_value(), c.logged.isEmpty());
            if (!c.logged.isEmpty()) {
                EXPECT_EQ(g_warnings.filter(c.filename).filter(c.logged).size(), 1)
                    << g_warnings.join('\n').toStdString();
            }
        } else {
            EXPECT_EQ(result.errors, QStringList{c.filename + ": " + c.refusal});
            EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
            EXPECT_EQ(loadedEvents(log, id), 0);
            EXPECT_FALSE(row.onMachine);
            EXPECT_EQ(row.problem, c.refusal);
            EXPECT_EQ(row.summary, std::nullopt);
        }
    }
}

TEST_F(DesignPass, ASummaryOutlivesARestartAndShowsWhileTheFolderIsAway) {
    const QString id = cloud().addSampleOrder(m_machine, "rose.pes", "pes")["id"].toString();
    const SyncResult first = pass();
    ASSERT_TRUE(first.files && first.files->front().summary);
    const nv::designs::DesignSummary summary = *first.files->front().summary;
    EXPECT_EQ(summary, *summaryOf(contentOf(folderFile("rose.pes")), "rose.pes"));

    // A new start: a store over the same file.
    nv::platform::JsonFileStore file{m_data.filePath("config.json")};
    ConfigStore restarted{file, m_credentials};
    // The set lives in memory, so a real restart would lose it as well.
    m_unread->clear();
    const SyncResult again = passWith(restarted);
    ASSERT_TRUE(again.files);
    EXPECT_EQ(again.files->front().summary, summary);
    // The one download belongs to the first pass. The pass after the restart found the file
    // already in place.
    EXPECT_EQ(downloads(cloud().requests(), id), 1);
    // The count includes the first pass, whose summary came without reading the file back from the
    // folder. The second one came from the store.
    EXPECT_EQ(m_commands.reads, 0);

    takeFolderAway();
    nv::platform::JsonFileStore fileAway{m_data.filePath("config.json")};
    ConfigStore restartedAway{fileAway, m_credentials};
    const SyncResult away = passWith(restartedAway);
    // Done before the checks, because a failed ASSERT leaves the test at once and the folder would
    // stay behind under its other name.
    bringFolderBack();
    EXPECT_TRUE(away.folderError);
    ASSERT_TRUE(away.files);
    // A missing folder is reported as a folder error, yet the row keeps what was last known about
    // the file.
    EXPECT_TRUE(away.files->front().onMachine);
    EXPECT_EQ(away.files->front().summary, summary);
}

// Listed by a pass before summaries were kept: the file in the folder is read once the folder is
// there, and a file that gives no summary is not read again.
TEST_F(DesignPass, ADesignListedBeforeGetsItsSummaryFromTheFolderOnce) {
    const QString rose = cloud().addSampleOrder(m_machine, "rose.pes", "pes")["id"].toString();
    const QString note = addOrderWith("note.pes", "a note, not a design");
    // What goes into the folder is this test's own sample, and the summary is later compared with
    // these bytes.
    const QByteArray design = sampleDesign(Format::Pes, u"rose");
    {
        // The block closes both files, which writes out their buffers before a pass looks at them.
        QFile file(folderFile("rose.pes"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(design);
        QFile other(folderFile("note.pes"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("a note, not a design");
    }
    // The manifest is saved under the folder together with the drive, so the drive is asked for
    // the way a pass would ask for it.
    const QString drive = runTask(makeMirrorDeps(m_client, m_native, m_store, m_config).fs.drive());
    // These entries have an id and a file name but no summary. They make the pass take both files
    // as already delivered.
    runTask(m_store.saveManifest(m_folder.path(), drive, {{rose, "rose.pes"}, {note, "note.pes"}}));

    takeFolderAway();
    const SyncResult away = pass();
    bringFolderBack();
    ASSERT_TRUE(away.files);
    EXPECT_EQ(away.files->at(0).summary, std::nullopt);
    // Nothing was read while the folder was away, and that must not count as an attempt: the
    // passes below still have to read both files.
    EXPECT_EQ(m_commands.reads, 0);

    for (int i = 0; i < 3; ++i) {
        const SyncResult back = pass();
        ASSERT_TRUE(back.files);
        EXPECT_TRUE(back.errors.isEmpty()) << back.errors.join('\n').toStdString();
        EXPECT_EQ(back.files->at(0).summary, summaryOf(design, "rose.pes"));
        EXPECT_EQ(back.files->at(1).summary, std::nullopt);
        // The first round reads the rose and the note, 1 + 1 = 2, and the later rounds add
        // nothing. The rose then has its summary, and the note is remembered as giving none.
        EXPECT_EQ(m_commands.reads, 2) << "each file is read once";
    }
    EXPECT_EQ(g_warnings.filter("note.pes").size(), 1) << g_warnings.join('\n').toStdString();
    // Missing summaries are filled from the folder alone; neither file is fetched from the cloud
    // again.
    EXPECT_EQ(downloads(cloud().requests(), rose) + downloads(cloud().requests(), note), 0);
}

// A machine whose format is not known, or one the reader does not know, takes its files as they come.
TEST_F(DesignPass, NoCheckWithoutAMachineFormatTheReaderKnows) {
    for (const std::optional<QString>& format : {std::optional<QString>(), std::optional<QString>("pcs")}) {
        SCOPED_TRACE(format.value_or("none").toStdString());
        fresh();
        // Overrides only the configuration. The cloud's machine is still PES, so this shows that
        // the pass decides by the configured format.
        m_config->machineFormat = format;
        // An HTML page is the telling case: with the format set to "pes" the same sample is
        // refused.
        const QString id = cloud().addSampleOrder(m_machine, "rose.pes", "html")["id"].toString();
        const SyncResult result = pass();
        EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join('\n').toStdString();
        EXPECT_TRUE(QFile::exists(folderFile("rose.pes")));
        EXPECT_EQ(loadedEvents(cloud().requests(), id), 1);
        ASSERT_TRUE(result.files);
        EXPECT_EQ(result.files->front().summary, std::nullopt);
        // Without a usable format the file is not read back in search of a summary either. The
        // count covers both rounds.
        EXPECT_EQ(m_commands.reads, 0);
    }
}
