#include "engine/errors.h"
#include "engine/mirror_queue.h"
#include "shell/file_commands.h"

#include "coro.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

using namespace nv::engine;

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
namespace files = nv::shell::files;

namespace {

struct Item {
    QString id;
    QString filename;
    QString status = QStringLiteral("queued");
};

QJsonArray itemList(const std::vector<Item>& items) {
    QJsonArray list;
    for (const Item& item : items)
        list.append(QJsonObject{{"id", item.id}, {"filename", item.filename}, {"status", item.status}});
    return list;
}

// A cloud and a store that fail where told, over a real folder written through the file commands.
class MirrorQueue : public ::testing::Test {
public:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    void setQueue(const std::vector<Item>& items) {
        answer = QJsonObject{{"items", itemList(items)}, {"boundMachineId", "m1"}};
        for (const Item& item : items)
            if (!cloudFiles.contains(item.id))
                cloudFiles.insert(item.id, "design " + item.id.toUtf8());
    }

    MirrorDeps deps() {
        MirrorDeps d;
        d.api.queue = [this] { return queue(); };
        d.api.file = [this](QString id) { return file(id); };
        d.api.loaded = [this](QString id) { return loaded(id); };
        d.fs.write = [this](QString name, QByteArray data) { return write(name, data); };
        d.fs.remove = [this](QString name) { return remove(name); };
        d.fs.exists = [this](QString name) { return exists(name); };
        d.manifest.load = [this] { return loadManifest(); };
        d.manifest.save = [this](Manifest m) { return saveManifest(m); };
        return d;
    }

    SyncResult pass(std::optional<QString> expected = QStringLiteral("m1")) {
        calls.clear();
        return nv::test::runTask(mirrorQueue(deps(), expected));
    }
    // The text of the error the pass fails with, or nothing when it completes.
    std::optional<QString> passFailure() {
        calls.clear();
        return nv::test::runTask(failureOf(mirrorQueue(deps(), QStringLiteral("m1"))));
    }
    static QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<SyncResult> pass) {
        std::exception_ptr failure;
        try {
            co_await std::move(pass);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            co_return std::nullopt;
        co_return isUnauthorized(failure) ? QStringLiteral("<unauthorized>") : errorText(failure);
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QStringList folder() const {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QByteArray content(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void put(const QString& name, const QByteArray& data = "hand made") const {
        ASSERT_TRUE(files::write_file(path(name), data).ok());
    }

    QJsonValue answer;
    std::exception_ptr queueError;
    QMap<QString, QByteArray> cloudFiles; // an id without a file answers 404
    QSet<QString> loadedFails;            // item ids
    QSet<QString> existsFails;            // file names
    Manifest stored;
    bool filesUnauthorized = false;
    bool loadFails = false;
    bool saveFails = false;
    QStringList calls;

private:
    QCoro::Task<QJsonValue> queue() {
        calls << "queue";
        if (queueError)
            std::rethrow_exception(queueError);
        co_return QJsonValue(answer); // a copy: QCoro 0.8 moves from a named member
    }
    QCoro::Task<QByteArray> file(QString id) {
        calls << "file " + id;
        if (filesUnauthorized)
            throw UnauthorizedError();
        if (!cloudFiles.contains(id))
            throw Error(QStringLiteral("HTTP 404 file"));
        co_return cloudFiles.value(id);
    }
    QCoro::Task<void> loaded(QString id) {
        calls << "loaded " + id;
        if (loadedFails.contains(id))
            throw Error(QStringLiteral("network: connection reset"));
        co_return;
    }
    QCoro::Task<void> write(QString name, QByteArray data) {
        calls << "write " + name;
        if (auto r = files::write_file(path(name), data); !r)
            throw Error(r.error());
        co_return;
    }
    QCoro::Task<void> remove(QString name) {
        calls << "remove " + name;
        if (auto r = files::remove_file(path(name)); !r)
            throw Error(r.error());
        co_return;
    }
    QCoro::Task<bool> exists(QString name) {
        calls << "exists " + name;
        if (existsFails.contains(name))
            throw Error(QStringLiteral("file_exists: bridge gone"));
        co_return files::file_exists(path(name));
    }
    QCoro::Task<Manifest> loadManifest() {
        calls << "load";
        if (loadFails)
            throw Error(QStringLiteral("store: unreadable"));
        co_return Manifest(stored);
    }
    QCoro::Task<void> saveManifest(Manifest m) {
        calls << "save";
        if (saveFails)
            throw Error(QStringLiteral("store: disk full"));
        stored = m;
        co_return;
    }

    QTemporaryDir m_dir;
};

Manifest manifestOf(std::initializer_list<std::pair<QString, QString>> entries) {
    Manifest m;
    for (const auto& [id, name] : entries)
        m.insert(id, name);
    return m;
}

TEST_F(MirrorQueue, FirstPassDownloadsEveryItemOneStepAtATimeAndAnnouncesIt) {
    setQueue({{"1", "a.pes"}, {"2", "b.pes", "failed"}, {"3", "c.pes", "sewing"}});
    const SyncResult r = pass();
    EXPECT_EQ(r.written, 3);
    EXPECT_EQ(r.removed, 0);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('\n').toStdString();
    // "loaded" follows every download, whatever the item's status.
    EXPECT_EQ(calls, QStringList({"queue", "load", "file 1", "write a.pes", "loaded 1", "file 2",
                                  "write b.pes", "loaded 2", "file 3", "write c.pes", "loaded 3", "save"}));
    EXPECT_EQ(content("b.pes"), "design 2");
    EXPECT_EQ(stored, manifestOf({{"1", "a.pes"}, {"2", "b.pes"}, {"3", "c.pes"}}));
    ASSERT_TRUE(r.files);
    const std::vector<SyncFile> expected{
        {"1", "a.pes", true, false}, {"2", "b.pes", true, true}, {"3", "c.pes", true, false}};
    EXPECT_EQ(*r.files, expected);
    EXPECT_EQ(r.boundMachineId, BoundMachineId::of("m1"));

    // Everything in place: one check per listed item, one event per item still "queued".
    const SyncResult again = pass();
    EXPECT_EQ(again.written, 0);
    EXPECT_EQ(calls, QStringList({"queue", "load", "exists a.pes", "loaded 1", "exists b.pes", "exists c.pes",
                                  "save"}));
}

TEST_F(MirrorQueue, FolderEmptiedByHandIsRefilledAndAnnouncedOnce) {
    setQueue({{"1", "a.pes"}, {"2", "b.pes"}});
    pass();
    ASSERT_TRUE(QFile::remove(path("a.pes")) && QFile::remove(path("b.pes")));
    const SyncResult r = pass();
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(calls, QStringList({"queue", "load", "exists a.pes", "exists b.pes", "file 1", "write a.pes",
                                  "loaded 1", "file 2", "write b.pes", "loaded 2", "save"}));
    EXPECT_EQ(folder(), QStringList({"a.pes", "b.pes"}));
}

TEST_F(MirrorQueue, ItemsThatLeaveTheQueueAreDeletedAndOtherFilesStay) {
    setQueue({{"1", "a.pes"}, {"2", "b.pes"}});
    pass();
    put("notes.txt");
    put("b-copy.pes");
    setQueue({{"2", "b.pes"}});
    const SyncResult r = pass();
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(folder(), QStringList({"b-copy.pes", "b.pes", "notes.txt"}));
    EXPECT_EQ(stored, manifestOf({{"2", "b.pes"}}));

    setQueue({});
    const SyncResult empty = pass();
    EXPECT_EQ(empty.removed, 1);
    EXPECT_EQ(folder(), QStringList({"b-copy.pes", "notes.txt"}));
    EXPECT_TRUE(stored.isEmpty());
    ASSERT_TRUE(empty.files);
    EXPECT_TRUE(empty.files->empty());
}

TEST_F(MirrorQueue, FileOfTheSameNameThatTheProgramDidNotWriteIsReplaced) {
    put("a.pes", "user's own");
    setQueue({{"1", "a.pes"}});
    EXPECT_EQ(pass().written, 1);
    EXPECT_EQ(content("a.pes"), "design 1");
}

TEST_F(MirrorQueue, AnItemLeavingTheQueueKeepsAFileThatAnotherQueuedItemOfTheSameNameHolds) {
    setQueue({{"1", "a.pes"}, {"2", "a.pes"}});
    pass();
    setQueue({{"2", "a.pes"}});
    const SyncResult r = pass();
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(content("a.pes"), "design 2");
    EXPECT_EQ(stored, manifestOf({{"2", "a.pes"}}));

    setQueue({});
    EXPECT_EQ(pass().removed, 1);
    EXPECT_TRUE(folder().isEmpty());
}

TEST_F(MirrorQueue, RenamedItemKeepsItsRecordedName) {
    put("old.pes", "design 1");
    stored = manifestOf({{"1", "old.pes"}});
    setQueue({{"1", "new.pes"}});
    const SyncResult r = pass();
    EXPECT_EQ(calls, QStringList({"queue", "load", "exists old.pes", "loaded 1", "save"}));
    EXPECT_EQ(folder(), QStringList({"old.pes"}));
    ASSERT_TRUE(r.files);
    EXPECT_EQ(r.files->at(0), (SyncFile{"1", "new.pes", true, false}));

    // Gone from the queue, it is deleted under the recorded name.
    setQueue({});
    EXPECT_EQ(pass().removed, 1);
    EXPECT_TRUE(folder().isEmpty());
}

TEST_F(MirrorQueue, FailingDeleteIsReportedOnEveryPassUntilItSucceeds) {
    stored = manifestOf({{"9", "stuck.pes"}});
    ASSERT_TRUE(QDir(path("")).mkdir("stuck.pes")); // the file commands never remove a folder
    setQueue({});
    for (int i = 0; i < 2; ++i) {
        const SyncResult r = pass();
        EXPECT_EQ(r.removed, 0);
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_TRUE(r.errors[0].startsWith("remove stuck.pes: " + path("stuck.pes") + ": "))
            << r.errors[0].toStdString();
        EXPECT_EQ(stored, manifestOf({{"9", "stuck.pes"}}));
    }
    ASSERT_TRUE(QDir(path("")).rmdir("stuck.pes"));
    put("stuck.pes");
    const SyncResult r = pass();
    EXPECT_EQ(r.removed, 1);
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_TRUE(stored.isEmpty());
}

// One item fails in one way; the manifest must say what the next pass needs to know.
TEST_F(MirrorQueue, ManifestAfterEachKindOfItemFailure) {
    struct Case {
        const char* name;
        std::function<void(MirrorQueue&)> arrange;
        QStringList errors;
        bool entry; // the item is in the manifest after the pass
        int written;
    };
    const QString dirError = QStringLiteral("a.pes: %1: ").arg(path("a.pes"));
    const std::vector<Case> cases{
        {"download fails",
         [](MirrorQueue& t) { t.cloudFiles.remove("1"); },
         {"a.pes: HTTP 404 file"},
         false,
         0},
        {"loaded fails after the download",
         [](MirrorQueue& t) { t.loadedFails << "1"; },
         {"loaded a.pes: network: connection reset"},
         true,
         1},
        {"loaded fails for a file in place",
         [](MirrorQueue& t) {
             t.put("a.pes");
             t.stored = manifestOf({{"1", "a.pes"}});
             t.loadedFails << "1";
         },
         {"loaded a.pes: network: connection reset"},
         true,
         0},
        {"existence check fails: the file counts as present",
         [](MirrorQueue& t) {
             t.stored = manifestOf({{"1", "a.pes"}});
             t.existsFails << "a.pes";
         },
         {},
         true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("a.pes"));
        stored.clear();
        loadedFails.clear();
        existsFails.clear();
        cloudFiles.clear();
        setQueue({{"1", "a.pes"}});
        c.arrange(*this);
        const SyncResult r = pass();
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(stored.contains("1"), c.entry);
        EXPECT_EQ(r.written, c.written);
        ASSERT_TRUE(r.files);
        EXPECT_EQ(r.files->at(0).onMachine, c.entry);
    }

    // A write that fails (a folder stands where the file should go) leaves no entry and no event.
    stored.clear();
    loadedFails.clear();
    existsFails.clear();
    QFile::remove(path("a.pes"));
    ASSERT_TRUE(QDir(path("")).mkdir("a.pes"));
    const SyncResult r = pass();
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].startsWith(dirError)) << r.errors[0].toStdString();
    EXPECT_FALSE(stored.contains("1"));
    EXPECT_FALSE(calls.contains("loaded 1"));
}

TEST_F(MirrorQueue, LostManifestSaveMakesTheNextPassWriteAgain) {
    setQueue({{"1", "a.pes"}});
    saveFails = true;
    EXPECT_EQ(passFailure(), "store: disk full");
    EXPECT_EQ(content("a.pes"), "design 1");
    saveFails = false;
    EXPECT_EQ(pass().written, 1);
    EXPECT_EQ(stored, manifestOf({{"1", "a.pes"}}));
}

TEST_F(MirrorQueue, UnreadableManifestFailsThePassBeforeAnyFileIsTouched) {
    setQueue({{"1", "a.pes"}});
    loadFails = true;
    EXPECT_EQ(passFailure(), "store: unreadable");
    EXPECT_EQ(calls, QStringList({"queue", "load"}));
    EXPECT_TRUE(folder().isEmpty());
}

TEST_F(MirrorQueue, QueueFetchFailureEndsThePassAtOnce) {
    stored = manifestOf({{"1", "a.pes"}});
    queueError = std::make_exception_ptr(Error(QStringLiteral("network: host unreachable")));
    const SyncResult r = pass();
    EXPECT_EQ(r.errors, QStringList{"queue: network: host unreachable"});
    EXPECT_FALSE(r.files);
    EXPECT_FALSE(r.boundMachineId.present());
    EXPECT_EQ(calls, QStringList{"queue"});

    queueError = std::make_exception_ptr(UnauthorizedError());
    EXPECT_EQ(passFailure(), "<unauthorized>");
    EXPECT_EQ(calls, QStringList{"queue"});
}

// Unauthorized after the queue fetch is one failure among others; the next queue fetch meets it again.
TEST_F(MirrorQueue, UnauthorizedDownloadOrEventIsCollected) {
    setQueue({{"1", "a.pes"}, {"2", "b.pes"}});
    filesUnauthorized = true;
    const SyncResult r = pass();
    EXPECT_EQ(r.errors, QStringList({"a.pes: unauthorized", "b.pes: unauthorized"}));
}

TEST_F(MirrorQueue, BindingDecidesWhetherThePassTouchesTheFolder) {
    struct Case {
        const char* name;
        std::optional<QString> expected;
        QJsonValue bound; // Undefined: the member is absent
        bool mirrored;
        BoundMachineId reported;
    };
    const std::vector<Case> cases{
        {"bound to another machine", "m1", "m2", false, BoundMachineId::of("m2")},
        {"bound to none", "m1", QJsonValue::Null, false, BoundMachineId::null()},
        {"no word on the binding", "m1", QJsonValue::Undefined, true, BoundMachineId::absent()},
        {"bound to ours", "m1", "m1", true, BoundMachineId::of("m1")},
        {"no machine expected", std::nullopt, "m2", true, BoundMachineId::of("m2")},
        {"an id that is not a text", "m1", 42, true, BoundMachineId::absent()},
    };
    cloudFiles.insert("1", "design 1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stored = manifestOf({{"7", "gone.pes"}});
        put("gone.pes");
        QJsonObject body{
            {"items", itemList({{"1", "a.pes"}})}, {"printsLabels", true}, {"labelMode", "auto"}};
        if (!c.bound.isUndefined())
            body.insert("boundMachineId", c.bound);
        answer = body;
        const SyncResult r = pass(c.expected);
        EXPECT_EQ(r.boundMachineId, c.reported);
        EXPECT_EQ(r.printsLabels, true);
        EXPECT_EQ(r.labelMode, LabelMode::Auto);
        EXPECT_TRUE(r.errors.isEmpty());
        EXPECT_EQ(r.files.has_value(), c.mirrored);
        EXPECT_EQ(calls.contains("load"), c.mirrored);
        EXPECT_EQ(QFile::exists(path("gone.pes")), !c.mirrored);
        EXPECT_EQ(QFile::exists(path("a.pes")), c.mirrored);
        QFile::remove(path("a.pes"));
    }
}

TEST_F(MirrorQueue, AnswerFieldsOfTheWrongKindAreLeftOut) {
    struct Case {
        QJsonValue printsLabels, boundMachine, labelMode;
        std::optional<bool> expectPrints;
        std::optional<Machine> expectMachine;
        std::optional<LabelMode> expectMode;
    };
    const QJsonObject machine{{"id", "m1"}, {"name", "Tajima left"}, {"format", "DST"}};
    const std::vector<Case> cases{
        {false, machine, "manual", false, Machine{"m1", "Tajima left", "DST"}, LabelMode::Manual},
        {"true", QJsonObject{{"id", "m1"}, {"name", "  "}, {"format", "DST"}}, "loud", {}, {}, {}},
        {1, QJsonObject{{"id", ""}, {"name", "x"}, {"format", "DST"}}, 2, {}, {}, {}},
        {QJsonValue::Null, QJsonObject{{"id", "m1"}, {"name", "x"}}, "off", {}, {}, LabelMode::Off},
        {QJsonValue::Undefined, "m1", QJsonValue::Undefined, {}, {}, {}},
    };
    for (const Case& c : cases) {
        QJsonObject body{{"items", QJsonArray{}}, {"boundMachineId", "m1"}};
        if (!c.printsLabels.isUndefined())
            body.insert("printsLabels", c.printsLabels);
        body.insert("boundMachine", c.boundMachine);
        if (!c.labelMode.isUndefined())
            body.insert("labelMode", c.labelMode);
        answer = body;
        const SyncResult r = pass();
        EXPECT_EQ(r.printsLabels, c.expectPrints);
        EXPECT_EQ(r.boundMachine, c.expectMachine);
        EXPECT_EQ(r.labelMode, c.expectMode);
    }
}

TEST_F(MirrorQueue, MalformedItemsAreReportedAndStopDeletionsButNotTheOthers) {
    put("old.pes");
    stored = manifestOf({{"old", "old.pes"}});
    answer = QJsonObject{{"boundMachineId", "m1"},
                         {"items", QJsonArray{42, QJsonObject{{"filename", "x.pes"}}, QJsonObject{{"id", 3}},
                                              QJsonObject{{"id", "4"}, {"filename", "d.pes"}, {"status", 7}},
                                              QJsonObject{{"id", "5"}}}}};
    cloudFiles.insert("4", "design 4");
    const SyncResult r = pass();
    EXPECT_EQ(r.errors, QStringList({"queue item 1: no id", "queue item 2: no id", "queue item 3: no id",
                                     "item 5: no file name"}));
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(content("d.pes"), "design 4");
    // Which recorded files left the queue is unknown while some items cannot be told apart.
    EXPECT_EQ(r.removed, 0);
    EXPECT_TRUE(QFile::exists(path("old.pes")));
    ASSERT_TRUE(r.files);
    const std::vector<SyncFile> expected{{"4", "d.pes", true, false}, {"5", "", false, false}};
    EXPECT_EQ(*r.files, expected);
}

TEST_F(MirrorQueue, AnswerWithoutAnItemListIsAQueueFailure) {
    stored = manifestOf({{"1", "a.pes"}});
    put("a.pes");
    for (const QJsonValue& body :
         {QJsonValue(QJsonArray{}), QJsonValue(QJsonObject{{"boundMachineId", "m1"}}),
          QJsonValue(QJsonObject{{"items", "none"}})}) {
        answer = body;
        const SyncResult r = pass();
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_TRUE(r.errors[0].startsWith("queue: "));
        EXPECT_FALSE(r.files);
        EXPECT_FALSE(calls.contains("load"));
        EXPECT_TRUE(QFile::exists(path("a.pes")));
    }
}

} // namespace
