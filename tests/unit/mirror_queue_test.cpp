/*
 * Runs mirrorQueue, one pass that brings a folder in line with a cloud queue, against a real
 * temporary folder with an in-memory cloud and manifest store. Each test sets state on the
 * fixture, runs passes to completion and compares the result, the folder, the stored manifest and
 * the ordered log of calls. The fake coroutines, apart from the drive query, log a line first and
 * then act or fail as that state says, so an exact call list also proves what was not attempted.
 * Folder, manifest and collision memory carry over between the passes of a test, which is how
 * restarts, renames and drive swaps are played out; the log starts afresh with each pass.
 */
#include "engine/errors.h"
#include "engine/mirror_queue.h"
#include "host/file_commands.h"

#include "coro.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <unistd.h>

using namespace nv::engine;

// Stands in the global namespace, beside QString itself, because GoogleTest finds PrintTo through
// the argument's namespace. Inside the unnamed namespace below it would not be found from there,
// and a failed comparison would print the string as a list of characters.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
namespace files = nv::host::files;

namespace {

// The default status lets a test write {"1", "a.pes"} for an item that is waiting; a third value
// is given only where the status matters.
struct Item {
    QString id;
    QString filename;
    QString status = QStringLiteral("queued");
};

// Writes all three members as texts for each item. Tests that need a missing member or one of the
// wrong kind build their JSON by hand instead.
QJsonArray itemList(const std::vector<Item>& items) {
    QJsonArray list;
    for (const Item& item : items)
        list.append(QJsonObject{{"id", item.id}, {"filename", item.filename}, {"status", item.status}});
    return list;
}

// A cloud and a store that fail where told, over a real folder written through the file commands.
class MirrorQueue : public ::testing::Test {
public:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a folder
        // that was never created.
        ASSERT_TRUE(m_dir.isValid());
        folderPath = m_dir.path();
    }

    // Replaces the whole answer, so a test that wants more fields in it must assign them
    // afterwards. Contents are only filled in for ids that have none: bytes a test chose
    // beforehand stay, and item "2" otherwise downloads as "design 2". Ids that leave the queue
    // keep their cloud file.
    void setQueue(const std::vector<Item>& items) {
        answer = QJsonObject{{"items", itemList(items)}, {"boundMachineId", "m1"}};
        for (const Item& item : items)
            if (!cloudFiles.contains(item.id))
                cloudFiles.insert(item.id, "design " + item.id.toUtf8());
    }

    // The lambdas hold `this` and read the fixture's flags when they are called, so a flag changed
    // between passes takes effect without further wiring. The collision memory is handed over as a
    // shared pointer, so each new set of dependencies refers to the same one.
    MirrorDeps deps() {
        MirrorDeps d;
        d.api.queue = [this] { return queue(); };
        d.api.file = [this](QString id) { return file(id); };
        d.api.loaded = [this](QString id) { return loaded(id); };
        d.fs.write = [this](QString name, QByteArray data) { return write(name, data); };
        d.fs.remove = [this](QString name) { return remove(name); };
        d.fs.files = [this] { return listing(); };
        d.fs.drive = [this] { return driveOf(); };
        d.fs.driveNames = [this] { return probe(); };
        d.manifest.load = [this](std::optional<QString> drive) { return loadManifest(drive); };
        d.manifest.save = [this](QString drive, Manifest m) { return saveManifest(drive, m); };
        d.collisions = collisions;
        return d;
    }

    // The default machine id equals the "m1" that setQueue puts in the answer, so a plain pass()
    // counts as bound to the expected machine. Nothing is caught here: a test that expects the
    // pass to throw uses passFailure instead.
    SyncResult pass(std::optional<QString> expected = QStringLiteral("m1")) {
        calls.clear();
        return nv::test::runTask(mirrorQueue(deps(), expected));
    }
    // The text of the error the pass fails with, or nothing when it completes.
    std::optional<QString> passFailure() {
        calls.clear();
        return nv::test::runTask(failureOf(mirrorQueue(deps(), QStringLiteral("m1"))));
    }
    // Takes the task by value so that it lives in this coroutine's frame while it is awaited. The
    // exception is turned into a text for easy comparison. Refused authorization gets a marker in
    // angle brackets, which keeps it apart from an ordinary error whose message merely reads
    // "unauthorized".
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

    QString root() const { return m_dir.path(); }
    QString path(const QString& name) const { return folderPath + u'/' + name; }
    // Sorted by name, as QDir does by default, so tests can compare with a fixed list. Folders are
    // included, but names that begin with a dot are not, since QDir::Hidden is not asked for.
    QStringList folder() const {
        return QDir(folderPath).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // The marker tells a file that is not there from one that is there but empty.
    QByteArray content(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The default bytes differ from any "design ..." content, so a test can tell a file placed by
    // hand from a downloaded one. A failed assertion here returns from put only; the calling test
    // goes on.
    void put(const QString& name, const QByteArray& data = "hand made") const {
        ASSERT_TRUE(files::write_file(path(name), data).ok());
    }

    QString folderPath; // the mirrored folder
    // A plain JSON value rather than an object, so that a test can also answer with an array or
    // another body of the wrong shape.
    QJsonValue answer;
    // Null means the fetch succeeds. Once set, it is thrown on every fetch until a test replaces
    // it.
    std::exception_ptr queueError;
    QMap<QString, QByteArray> cloudFiles; // an id without a file answers 404
    QSet<QString> loadedFails;            // item ids
    bool driveNames = false;              // what the file-system probe answers
    bool listAsNobody = false;            // root reads any folder; an ordinary user may not
    // Called at each step of the pass with the step's name, while the disk holds what a stop at that
    // moment would leave.
    std::function<void(const QString&)> onStep;
    // The manifest of the drive now at the folder, from item id to the file name on disk. It plays
    // the part of the persistent store: a pass gets a copy and changes it only by saving.
    Manifest stored;
    bool filesUnauthorized = false;
    bool loadFails = false;
    bool saveFails = false;
    // One line per call, in order, added before the call can fail, so a failed attempt shows up
    // too. The drive query is the one call that leaves no line.
    QStringList calls;
    bool driveGone = false; // the folder is a bare mount point
    // Lives as long as the fixture, not one pass, so what a pass learns about colliding names is
    // there for the next one.
    std::shared_ptr<Collisions> collisions = std::make_shared<Collisions>();

    // Another drive at the folder: `stored` becomes its manifest.
    void useDrive(const QString& id) {
        // The old manifest must be put aside before m_drive changes, as it is filed under the
        // outgoing id. take() gives an empty manifest for an id that was never parked, which is
        // how a new drive starts. Choosing the current drive again puts its manifest away and
        // takes it straight back.
        m_otherDrives.insert(m_drive, stored);
        stored = m_otherDrives.take(id);
        m_drive = id;
    }

private:
    QCoro::Task<QJsonValue> queue() {
        calls << "queue";
        // The function is a coroutine because of its co_return, so the exception is kept in the
        // task and comes out where the pass awaits it, as a failed request would.
        if (queueError)
            std::rethrow_exception(queueError);
        co_return QJsonValue(answer); // a copy: QCoro 0.8 moves from a named member
    }
    // The id comes by value, since a coroutine's frame would keep only a reference to a caller's
    // string. A refused authorization takes precedence over a missing file.
    QCoro::Task<QByteArray> file(QString id) {
        calls << "file " + id;
        if (filesUnauthorized)
            throw UnauthorizedError();
        if (!cloudFiles.contains(id))
            throw Error(QStringLiteral("HTTP 404 file"));
        step("downloaded");
        co_return cloudFiles.value(id);
    }
    QCoro::Task<void> loaded(QString id) {
        calls << "loaded " + id;
        if (loadedFails.contains(id))
            throw Error(QStringLiteral("network: connection reset"));
        // Reached only when the event went through; a failing event leaves its line in `calls` but
        // no step.
        step("event sent");
        co_return;
    }
    QCoro::Task<void> write(QString name, QByteArray data) {
        calls << "write " + name;
        // Only tests that watch the steps need the temporary file. It begins with a dot, and the
        // length of the log gives each write of a pass its own name: the fifth logged call leaves
        // ".nordvane-1-5.part".
        if (onStep) {
            // The writer's own temporary file, as a stop before its rename leaves it.
            const QString temp = path(QStringLiteral(".nordvane-1-%1.part").arg(calls.size()));
            QFile part(temp);
            if (part.open(QIODevice::WriteOnly))
                part.write(data);
            // Closed before the hook runs, so that a snapshot reads all the bytes and not just
            // those flushed so far.
            part.close();
            onStep("temporary file written");
            QFile::remove(temp);
        }
        // The real write goes through the program's own file command, so its errors, with the path
        // in them, are those the tests compare.
        if (auto r = files::write_file(path(name), data); !r)
            throw Error(r.error());
        step("renamed");
        co_return;
    }
    void step(const QString& name) {
        if (onStep)
            onStep(name);
    }
    QCoro::Task<void> remove(QString name) {
        calls << "remove " + name;
        if (auto r = files::remove_file(path(name)); !r)
            throw Error(r.error());
        step("removed");
        co_return;
    }
    QCoro::Task<QSet<QString>> listing() {
        calls << "list";
        // Permissions do not hold root back, so under root the listing is made as another user.
        // For an ordinary user the switch is neither possible nor needed: the permissions taken
        // from the folder are enough.
        const bool nobody = listAsNobody && ::geteuid() == 0;
        if (nobody && ::seteuid(65534) != 0)
            throw Error(QStringLiteral("cannot become nobody"));
        auto entries = files::list_dir(folderPath);
        // Switched back before the outcome of the listing is looked at. If the error were thrown
        // first, the rest of the test process would go on as the other user. Only the effective id
        // was changed, which is why root can be taken up again.
        if (nobody && ::seteuid(0) != 0)
            throw Error(QStringLiteral("cannot become root again"));
        // Any failure to list is reported as an unreachable folder and not as an empty set; an
        // empty set would read as "all files are gone".
        if (!entries)
            throw FolderUnreachable(folderPath);
        QSet<QString> names;
        for (const files::DirEntry& entry : entries.value())
            if (entry.kind == u"file")
                names.insert(entry.name);
        co_return names;
    }
    QCoro::Task<QString> driveOf() {
        // Not logged, so the expected call lists say nothing about when or how often the drive is
        // asked for.
        if (driveGone)
            throw FolderUnreachable(folderPath, QStringLiteral("its drive is not mounted"));
        co_return QString(m_drive);
    }
    QCoro::Task<bool> probe() {
        // Logged because the tests check that a pass with nothing to write does without the probe.
        calls << "probe";
        co_return driveNames;
    }
    QCoro::Task<Manifest> loadManifest(std::optional<QString> drive) {
        calls << "load";
        if (loadFails)
            throw Error(QStringLiteral("store: unreadable"));
        // An empty optional always passes this check; a given id must be that of the drive at the
        // folder, or the pass would be working with another drive's manifest.
        EXPECT_EQ(drive.value_or(m_drive), m_drive); // the drive seen last, or the one at the folder
        co_return Manifest(stored);
    }
    QCoro::Task<void> saveManifest(QString drive, Manifest m) {
        calls << "save";
        // Thrown before `stored` changes, so a failed save leaves the previous manifest in place,
        // as the next pass will find it.
        if (saveFails)
            throw Error(QStringLiteral("store: disk full"));
        EXPECT_EQ(drive, m_drive);
        stored = m;
        step("manifest saved");
        co_return;
    }

    QTemporaryDir m_dir;
    QString m_drive = QStringLiteral("d1");
    QMap<QString, Manifest> m_otherDrives;
};

// Pairs an item id with the name of its file on disk. That name can differ from the one in the
// queue, after a rename or when two items share a file.
Manifest manifestOf(std::initializer_list<std::pair<QString, QString>> entries) {
    Manifest m;
    for (const auto& [id, name] : entries)
        m.insert(id, name);
    return m;
}

TEST_F(MirrorQueue, FirstPassDownloadsEveryItemOneStepAtATimeAndAnnouncesIt) {
    // Three different statuses, so that the first pass shows that status does not matter for a
    // download and the second shows where it does.
    setQueue({{"1", "a.pes"}, {"2", "b.pes", "failed"}, {"3", "c.pes", "sewing"}});
    const SyncResult r = pass();
    EXPECT_EQ(r.written, 3);
    EXPECT_EQ(r.removed, 0);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('\n').toStdString();
    // "loaded" follows every download, whatever the item's status.
    // The entries are recorded before the first file is written, and settled at the end.
    EXPECT_EQ(calls, QStringList({"queue", "list", "load", "probe", "save", "file 1", "write a.pes",
                                  "loaded 1", "file 2", "write b.pes", "loaded 2", "file 3", "write c.pes",
                                  "loaded 3", "save"}));
    EXPECT_EQ(content("b.pes"), "design 2");
    EXPECT_EQ(stored, manifestOf({{"1", "a.pes"}, {"2", "b.pes"}, {"3", "c.pes"}}));
    ASSERT_TRUE(r.files);
    // The last member of a row is true only for item 2, whose status is "failed"; the one before
    // it says that the file is on the machine.
    const std::vector<SyncFile> expected{
        {"1", "a.pes", true, false}, {"2", "b.pes", true, true}, {"3", "c.pes", true, false}};
    EXPECT_EQ(*r.files, expected);
    EXPECT_EQ(r.boundMachineId, BoundMachineId::of("m1"));

    // Everything in place: one listing, one event per item still "queued".
    const SyncResult again = pass();
    EXPECT_EQ(again.written, 0);
    // With nothing to write, the probe and the save that comes before the first write both drop
    // out. Items 2 and 3 get no event, as their statuses are "failed" and "sewing".
    EXPECT_EQ(calls, QStringList({"queue", "list", "load", "loaded 1", "save"}));
}

TEST_F(MirrorQueue, FolderEmptiedByHandIsRefilledAndAnnouncedOnce) {
    setQueue({{"1", "a.pes"}, {"2", "b.pes"}});
    pass();
    // The manifest still records both files, so this shows that an entry alone does not count as a
    // file in place: the listing decides. Both items are still "queued", yet each gets one event
    // and not a second one for being in place.
    ASSERT_TRUE(QFile::remove(path("a.pes")) && QFile::remove(path("b.pes")));
    const SyncResult r = pass();
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(calls, QStringList({"queue", "list", "load", "probe", "save", "file 1", "write a.pes",
                                  "loaded 1", "file 2", "write b.pes", "loaded 2", "save"}));
    EXPECT_EQ(folder(), QStringList({"a.pes", "b.pes"}));
}

TEST_F(MirrorQueue, ItemsThatLeaveTheQueueAreDeletedAndOtherFilesStay) {
    setQueue({{"1", "a.pes"}, {"2", "b.pes"}});
    pass();
    // Neither file is in the manifest, and deletion goes by the manifest. "b-copy.pes" also shows
    // that a name that merely resembles a recorded one is left alone.
    put("notes.txt");
    put("b-copy.pes");
    setQueue({{"2", "b.pes"}});
    const SyncResult r = pass();
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(folder(), QStringList({"b-copy.pes", "b.pes", "notes.txt"}));
    EXPECT_EQ(stored, manifestOf({{"2", "b.pes"}}));

    // An empty item list is a valid answer meaning that every order left, so the last recorded
    // file goes as well. An answer without a list is a failure and deletes nothing.
    setQueue({});
    const SyncResult empty = pass();
    EXPECT_EQ(empty.removed, 1);
    EXPECT_EQ(folder(), QStringList({"b-copy.pes", "notes.txt"}));
    EXPECT_TRUE(stored.isEmpty());
    ASSERT_TRUE(empty.files);
    // Present but empty: the folder was mirrored and there is nothing to show. After a failed
    // queue fetch the member has no value at all.
    EXPECT_TRUE(empty.files->empty());
}

TEST_F(MirrorQueue, FileOfTheSameNameThatTheProgramDidNotWriteIsReplaced) {
    // The manifest is empty, so a file of the right name in the folder is not taken for the item's
    // own; it is downloaded and written over.
    put("a.pes", "user's own");
    setQueue({{"1", "a.pes"}});
    EXPECT_EQ(pass().written, 1);
    EXPECT_EQ(content("a.pes"), "design 1");
}

// Names that are one file on FAT, exFAT and macOS drives never overwrite each other, on any drive.
TEST_F(MirrorQueue, NamesThatAreOneFileOnTheDriveAreWrittenOnce) {
    struct Case {
        const char* name;
        QString later; // the second item's name; the first is "Rose.pes" or its NFC form
        QString first;
        bool sameBytes;
    };
    const std::vector<Case> cases{
        {"case differs, other bytes", "ROSE.PES", "Rose.pes", false},
        {"same name, other bytes", "Rose.pes", "Rose.pes", false},
        {"normalisation differs, other bytes", QStringLiteral("Cafe\u0301.pes"),
         QStringLiteral("Caf\u00e9.pes"), false},
        {"case differs, same bytes", "ROSE.PES", "Rose.pes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : folder())
            QFile::remove(path(name));
        // Manifest, folder and cloud contents start afresh for each case; the collision memory
        // carries over.
        stored.clear();
        cloudFiles.clear();
        cloudFiles.insert("1", "design 1");
        cloudFiles.insert("2", c.sameBytes ? "design 1" : "design 2");
        setQueue({{"1", c.first}, {"2", c.later}});
        const SyncResult r = pass();
        EXPECT_EQ(r.written, 1);
        EXPECT_EQ(folder(), QStringList{c.first});
        EXPECT_EQ(content(c.first), "design 1");
        // When both items have the same name, the first one's own write leaves this very line in
        // the log, so the check only applies where the names differ.
        EXPECT_FALSE(calls.contains("write " + c.later) && c.later != c.first);
        ASSERT_TRUE(r.files);
        EXPECT_EQ(r.files->at(1).onMachine, c.sameBytes);
        // Equal bytes need no second file: item 2 counts as on the machine, gets its event, and is
        // recorded as "Rose.pes", the name on disk, not as its queue name "ROSE.PES". With other
        // bytes it is refused, and has neither entry nor event.
        if (c.sameBytes) {
            EXPECT_TRUE(r.errors.isEmpty());
            EXPECT_EQ(stored, manifestOf({{"1", c.first}, {"2", c.first}})); // shares the written file
            EXPECT_TRUE(calls.contains("loaded 2"));
        } else {
            EXPECT_EQ(r.errors, QStringList{c.later + ": same file name as order 1"});
            EXPECT_EQ(r.files->at(1).problem, "same file name as order 1");
            EXPECT_EQ(stored, manifestOf({{"1", c.first}}));
            EXPECT_FALSE(calls.contains("loaded 2"));
        }
    }
}

// A pair that collides stays a collision while neither item changes: its files are not fetched
// again on every pass. A change of name, or one of them leaving, ends it.
TEST_F(MirrorQueue, ACollisionIsRememberedUntilEitherItemChanges) {
    cloudFiles.insert("1", "design 1");
    cloudFiles.insert("2", "design 2");
    setQueue({{"1", "Rose.pes"}, {"2", "ROSE.PES"}});
    EXPECT_EQ(pass().written, 1);
    for (int i = 0; i < 3; ++i) {
        const SyncResult r = pass();
        // The error is still reported on every pass, but without any download: the pair is known,
        // so the bytes need not be compared again.
        EXPECT_EQ(calls.filter(QRegularExpression("^file ")), QStringList{});
        EXPECT_EQ(r.errors, QStringList{"ROSE.PES: same file name as order 1"});
        ASSERT_TRUE(r.files);
        EXPECT_EQ(r.files->at(1).problem, "same file name as order 1");
    }
    setQueue({{"1", "Rose.pes"}, {"2", "RoSe.pes"}}); // renamed: looked at again
    pass();
    // Item 1 is already in the folder, so its download serves only to compare its bytes with those
    // of the renamed item 2. The new name still differs from "Rose.pes" in case alone, so the
    // collision stands.
    EXPECT_EQ(calls.filter(QRegularExpression("^file ")), QStringList({"file 2", "file 1"}));
    setQueue({{"2", "RoSe.pes"}}); // the holder leaves: the newcomer is written
    const SyncResult r = pass();
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(folder(), QStringList{"RoSe.pes"});
}

TEST_F(MirrorQueue, ALeavingItemKeepsTheFileThatACollidingQueuedItemShares) {
    // Set before setQueue, which would otherwise give the two items different contents and turn
    // the shared file into a collision.
    cloudFiles.insert("1", "design");
    cloudFiles.insert("2", "design");
    setQueue({{"1", "Rose.pes"}, {"2", "ROSE.PES"}});
    pass();
    setQueue({{"2", "ROSE.PES"}});
    const SyncResult r = pass();
    // Item 1 left, but the entry of item 2 points to the same "Rose.pes", so the file must stay.
    // Deleting it by item 1's entry alone would take it from an order still in the queue.
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(folder(), QStringList{"Rose.pes"});
    EXPECT_EQ(stored, manifestOf({{"2", "Rose.pes"}}));
    ASSERT_TRUE(r.files);
    EXPECT_TRUE(r.files->at(0).onMachine);

    setQueue({});
    // The last item that used the file is gone, so now it is deleted, and counted once.
    EXPECT_EQ(pass().removed, 1);
    EXPECT_TRUE(folder().isEmpty());
}

// One order leaves while another of a colliding name arrives: the leaving file goes first, so the
// new one is written whether the drive tells the names apart or not.
TEST_F(MirrorQueue, ALeavingNameFreesItForACollidingNewcomer) {
    setQueue({{"1", "Rose.pes"}});
    pass();
    setQueue({{"2", "ROSE.PES"}});
    const SyncResult r = pass();
    // The order of the two steps matters on a drive that ignores case: writing "ROSE.PES" first
    // and then deleting "Rose.pes" would delete the new file.
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.written, 1);
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(folder(), QStringList{"ROSE.PES"});
    EXPECT_EQ(content("ROSE.PES"), "design 2");
    EXPECT_EQ(stored, manifestOf({{"2", "ROSE.PES"}}));
}

// Each name once in one queue, mirrored into a folder the probe reports as a FAT drive and into a
// plain one.
TEST_F(MirrorQueue, NamesTheMachinesDriveCannotHoldAreNeverDownloaded) {
    struct Case {
        QString name;
        QString onFat;   // the refusal on a FAT drive; empty: written
        QString onPlain; // the refusal on a plain folder
    };
    // The limit counts bytes and not characters: 128 characters of two bytes each are one byte too
    // many, while the row of 251 letters plus ".pes" comes to exactly 255 and is written on both
    // kinds of drive.
    const QString tooLong = QString(128, QChar(0xe9)); // 256 bytes in UTF-8
    // Near misses stand beside the refusals: "COM0" and "CONSOLE" are allowed, and so is a
    // surrogate pair in the right order, while a lone or swapped half is not. Reserved names count
    // in any case and up to the first dot, as "LPT9.tar.gz" shows. A new row must not differ from
    // another in case alone, or it would be treated as a colliding name.
    const std::vector<Case> cases{
        {"rose.pes", {}, {}},
        {QString(251, u'a') + ".pes", {}, {}},
        {tooLong, "longer than 255 bytes", "longer than 255 bytes"},
        {"a<b.pes", "character <", {}},
        {"a>b.pes", "character >", {}},
        {"a:b.pes", "character :", {}},
        {"a\"b.pes", "character \"", {}},
        {"a\\b.pes", "character \\", {}},
        {"a|b.pes", "character |", {}},
        {"a?b.pes", "character ?", {}},
        {"a*b.pes", "character *", {}},
        {"tab\t.pes", "control character", "control character"},
        {"cr\r.pes", "control character", "control character"},
        {"esc\x1b[2J.pes", "control character", "control character"},
        {QString("c1") + QChar(0x85) + ".pes", "control character", "control character"},
        {"del\x7f.pes", "control character", "control character"},
        {QString("high") + QChar(0xd83d) + ".pes", "not valid Unicode", "not valid Unicode"},
        {QString("low") + QChar(0xde00) + ".pes", "not valid Unicode", "not valid Unicode"},
        {QString("swapped") + QChar(0xde00) + QChar(0xd83d) + ".pes", "not valid Unicode",
         "not valid Unicode"},
        {QString("end") + QChar(0xd83d), "not valid Unicode", "not valid Unicode"},
        {QString("paired") + QChar(0xd83d) + QChar(0xde00) + ".pes", {}, {}},
        {".profile", "begins with a dot", "begins with a dot"},
        {".bashrc", "begins with a dot", "begins with a dot"},
        {".x.pes", "begins with a dot", "begins with a dot"},
        {"rose.", "ends with a dot or a space", {}},
        {"rose ", "ends with a dot or a space", {}},
        {"CON", "reserved device name", {}},
        {"nul.pes", "reserved device name", {}},
        {"Com1.dst", "reserved device name", {}},
        {"LPT9.tar.gz", "reserved device name", {}},
        {"COM0.pes", {}, {}},
        {"CONSOLE.pes", {}, {}},
    };
    std::vector<Item> items;
    // The row number serves as the item id, so position i in the result, the id in the call log
    // and row i of the table all belong together.
    for (std::size_t i = 0; i < cases.size(); ++i)
        items.push_back({QString::number(i), cases[i].name});
    // Both rounds use the same queue; only the probe's answer differs. The folder and manifest are
    // emptied in between, so that files written in one round do not count as in place in the next.
    for (const bool fat : {true, false}) {
        SCOPED_TRACE(fat ? "FAT drive" : "plain folder");
        for (const QString& name : folder())
            QFile::remove(path(name));
        stored.clear();
        driveNames = fat;
        setQueue(items);
        const SyncResult r = pass();
        ASSERT_TRUE(r.files);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const QString why = fat ? c.onFat : c.onPlain;
            SCOPED_TRACE(c.name.toStdString());
            const SyncFile& row = r.files->at(i);
            if (why.isEmpty()) {
                EXPECT_TRUE(row.onMachine);
                EXPECT_TRUE(QFile::exists(path(c.name)));
                continue;
            }
            const QString text = "file name not allowed on the machine's drive: " + why;
            EXPECT_EQ(row.problem, text);
            EXPECT_FALSE(row.onMachine);
            EXPECT_TRUE(r.errors.contains(c.name + ": " + text));
            // The name is judged before the download, so a refused item costs no request.
            EXPECT_FALSE(calls.contains("file " + row.id));
        }
    }
}

// The flash drive carried to the machine: while it is away a pass touches nothing in the folder and
// its manifest, yet still reads the queue and lists the orders; once it is back, what happened
// meanwhile is mirrored.
TEST_F(MirrorQueue, AFolderThatIsNotThereIsNotEmpty) {
    // `away` makes the folder unreachable in one way and `back` undoes exactly that, with the
    // folder's files kept as they were.
    struct Case {
        const char* name;
        std::function<void(MirrorQueue&)> away, back;
    };
    const QString drive = root() + "/drive";
    // Beside the folder under the same root, so a rename moves the whole drive there and back
    // without copying.
    const QString parked = root() + "/parked";
    const std::vector<Case> cases{
        {"missing", [&](MirrorQueue&) { QDir().rename(drive, parked); },
         [&](MirrorQueue&) { QDir().rename(parked, drive); }},
        {"a file in its place",
         [&](MirrorQueue&) {
             QDir().rename(drive, parked);
             ASSERT_TRUE(files::write_file(drive, "not a folder").ok());
         },
         [&](MirrorQueue&) {
             QFile::remove(drive);
             QDir().rename(parked, drive);
         }},
        {"unreadable",
         [&](MirrorQueue& t) {
             // Taking the permissions away is enough for an ordinary user; the flag makes the
             // listing fail under root as well.
             QFile::setPermissions(drive, {});
             t.listAsNobody = true;
         },
         [&](MirrorQueue& t) {
             QFile::setPermissions(drive, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
             t.listAsNobody = false;
         }},
        {"its drive not mounted", [&](MirrorQueue& t) { t.driveGone = true; },
         [&](MirrorQueue& t) { t.driveGone = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(drive));
        folderPath = drive;
        stored.clear();
        setQueue({{"1", "a.pes"}, {"2", "b.pes"}});
        pass();
        put("notes.txt");

        c.away(*this);
        // Still needed although the answer is replaced next: it gives order 3 a file in the cloud
        // for the pass after the drive is back.
        setQueue({{"2", "b.pes"}, {"3", "c.pes"}}); // order 1 sewn, order 3 new
        // The same two orders with the label fields added, to show that these are passed on even
        // when the folder cannot be reached.
        answer = QJsonObject{{"items", itemList({{"2", "b.pes"}, {"3", "c.pes"}})},
                             {"boundMachineId", "m1"},
                             {"printsLabels", true},
                             {"labelMode", "auto"}};
        const Manifest before = stored;
        // The comparison needs the std::string on one side; two plain character pointers would be
        // compared by address.
        const QString why = c.name == std::string("its drive not mounted")
                                ? "folder not reachable: " + drive + " — its drive is not mounted"
                                : "folder not reachable: " + drive;
        // A second pass shows that the first left no trace: the same error, the same manifest, and
        // again nothing touched.
        for (int i = 0; i < 2; ++i) {
            const SyncResult r = pass();
            EXPECT_EQ(r.folderError, why);
            EXPECT_EQ(r.errors, QStringList{why});
            // The queue is read; nothing is fetched, written, deleted, announced or saved.
            EXPECT_EQ(calls.filter(QRegularExpression("^(file|write|remove|loaded|save)")), QStringList{});
            EXPECT_TRUE(calls.contains("queue"));
            EXPECT_EQ(stored, before);
            EXPECT_EQ(r.boundMachineId, BoundMachineId::of("m1"));
            EXPECT_EQ(r.printsLabels, true);
            EXPECT_EQ(r.labelMode, LabelMode::Auto);
            ASSERT_TRUE(r.files);
            // With no listing to go by, the manifest answers whether a file is on the machine:
            // order 2 is recorded from the first pass, order 3 is not.
            const std::vector<SyncFile> listed{{"2", "b.pes", true, false}, {"3", "c.pes", false, false}};
            EXPECT_EQ(*r.files, listed);
        }

        c.back(*this);
        const SyncResult r = pass();
        EXPECT_FALSE(r.folderError);
        // The one removal is a.pes of order 1 and the one write is c.pes of order 3. b.pes was
        // there all along and must not be downloaded again.
        EXPECT_EQ(r.removed, 1);
        EXPECT_EQ(r.written, 1);
        EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('\n').toStdString();
        EXPECT_EQ(folder(), QStringList({"b.pes", "c.pes", "notes.txt"}));
        EXPECT_EQ(calls.count("file 3"), 1);
        EXPECT_FALSE(calls.contains("file 2"));
        EXPECT_EQ(stored, manifestOf({{"2", "b.pes"}, {"3", "c.pes"}}));
        // The next case creates the folder anew; leftovers such as notes.txt would otherwise be
        // carried into it.
        ASSERT_TRUE(QDir(drive).removeRecursively());
    }
}

// Two flash drives in rotation at one mount point: each has a manifest of its own, a new drive
// receives the whole queue, and a drive that comes back loses the files of the orders that left
// while it was away; neither loses a file because of the other.
TEST_F(MirrorQueue, EachDriveAtTheFolderIsMirroredOnItsOwn) {
    const QString mountPoint = root() + "/usb";
    const QString driveA = root() + "/a";
    const QString driveB = root() + "/b";
    ASSERT_TRUE(QDir().mkpath(driveA) && QDir().mkpath(driveB));
    // A symbolic link plays the mount point. Removing it takes away the link and not the folder
    // behind it, so a drive keeps its files while another is in place. On the first call there is
    // no link yet, and the failed removal is ignored.
    const auto mount = [&](const QString& disk, const QString& id) {
        QFile::remove(mountPoint);
        ASSERT_TRUE(QFile::link(disk, mountPoint));
        useDrive(id);
    };
    folderPath = mountPoint;

    mount(driveA, "A");
    setQueue({{"1", "a.pes"}, {"2", "b.pes"}});
    pass();
    EXPECT_EQ(QDir(driveA).entryList(QDir::Files), QStringList({"a.pes", "b.pes"}));

    mount(driveB, "B");
    setQueue({{"2", "b.pes"}, {"3", "c.pes"}}); // order 1 sewn meanwhile
    SyncResult r = pass();
    // Drive B starts with an empty manifest, so it gets the whole queue. Nothing is removed, since
    // a.pes is recorded for drive A only and does not concern B.
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(QDir(driveB).entryList(QDir::Files), QStringList({"b.pes", "c.pes"}));
    EXPECT_EQ(QDir(driveA).entryList(QDir::Files), QStringList({"a.pes", "b.pes"}));

    mount(driveA, "A");
    r = pass();
    // The manifest of drive A still lists order 1, which left in the meantime, so a.pes goes now;
    // c.pes is the order A has not seen yet, and b.pes stays.
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(QDir(driveA).entryList(QDir::Files), QStringList({"b.pes", "c.pes"}));
    EXPECT_EQ(QDir(driveB).entryList(QDir::Files), QStringList({"b.pes", "c.pes"}));
    EXPECT_EQ(stored, manifestOf({{"2", "b.pes"}, {"3", "c.pes"}}));
}

// A stop at any step of a pass: on restart over the same store and folder, no file of ours is
// unlisted, and every one of them is deleted once its order leaves.
TEST_F(MirrorQueue, AStopAtAnyStepLeavesNothingThatIsNeverDeleted) {
    // What a restart would find: the files on disk and the manifest in the store at one moment of
    // the pass. Nothing held in memory by the pass is part of it.
    struct Snapshot {
        QString step;
        QMap<QString, QByteArray> folder; // hidden files too
        Manifest manifest;
    };
    std::vector<Snapshot> snapshots;
    const auto everything = [this] {
        QMap<QString, QByteArray> all;
        for (const QString& name : QDir(folderPath).entryList(QDir::Files | QDir::Hidden))
            all.insert(name, content(name));
        return all;
    };
    const std::vector<Item> first{{"1", "a.pes"}, {"2", "b.pes"}};
    const std::vector<Item> second{{"2", "b.pes"}, {"3", "c.pes"}, {"4", "d.pes"}};
    setQueue(first);
    pass();
    put("notes.txt");
    // The hook runs inside the fake's calls, so the disk and `stored` are recorded together at
    // each step, before the pass can go on.
    onStep = [&](const QString& step) { snapshots.push_back({step, everything(), stored}); };
    setQueue(second);
    const Manifest start = stored;
    snapshots.push_back({"started", everything(), start});
    pass();
    // Must be cleared before the replays below. Their passes would otherwise append to `snapshots`
    // while the loop walks over it.
    onStep = nullptr;
    // Guards against a hook that is no longer called, which would leave little to replay. The two
    // new orders give four steps each (downloaded, temporary file written, renamed, event sent),
    // so eight; the start, the removal of a.pes and the manifest saves bring the count above ten.
    ASSERT_GT(snapshots.size(), 10u);

    const QSet<QString> ours{"a.pes", "b.pes", "c.pes", "d.pes"};
    for (const Snapshot& snap : snapshots) {
        SCOPED_TRACE(snap.step.toStdString());
        // The folder is emptied, hidden files included, and filled again from the snapshot, so
        // each replay starts from just what that stop left.
        for (const QString& name : QDir(folderPath).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(path(name));
        for (auto file = snap.folder.constBegin(); file != snap.folder.constEnd(); ++file)
            put(file.key(), file.value());
        stored = snap.manifest;
        // Reads `stored` at each call, so the same check serves both for the state at the stop and
        // for the state after the restart.
        const auto listed = [this] {
            QSet<QString> names;
            for (const QString& name : stored)
                names.insert(name);
            return names;
        };
        for (const QString& name : folder()) {
            if (ours.contains(name)) {
                // Files are deleted by the manifest, so one of ours on disk without an entry would
                // stay for good. The reverse, an entry whose file is not there yet, is harmless:
                // the next pass fetches it.
                EXPECT_TRUE(listed().contains(name)) << name.toStdString() << " unlisted at the stop";
            }
        }

        setQueue(second); // restart
        pass();
        for (const QString& name : folder()) {
            if (ours.contains(name)) {
                EXPECT_TRUE(listed().contains(name)) << name.toStdString() << " unlisted after restart";
            }
        }
        // Wherever the pass stopped, one more pass reaches the same folder, and the file placed by
        // hand is still in it.
        EXPECT_EQ(folder(), QStringList({"b.pes", "c.pes", "d.pes", "notes.txt"}));

        setQueue({}); // every order leaves
        pass();
        EXPECT_EQ(folder(), QStringList{"notes.txt"});
        EXPECT_TRUE(stored.isEmpty());
    }
}

TEST_F(MirrorQueue, RenamedItemKeepsItsRecordedName) {
    put("old.pes", "design 1");
    // The file is recorded and in place as old.pes while the queue now says new.pes. The entry is
    // found by item id, so nothing is downloaded or written, and the item gets the usual event for
    // "queued".
    stored = manifestOf({{"1", "old.pes"}});
    setQueue({{"1", "new.pes"}});
    const SyncResult r = pass();
    EXPECT_EQ(calls, QStringList({"queue", "list", "load", "loaded 1", "save"}));
    EXPECT_EQ(folder(), QStringList({"old.pes"}));
    ASSERT_TRUE(r.files);
    // The row shows the name from the queue, not the one on disk.
    EXPECT_EQ(r.files->at(0), (SyncFile{"1", "new.pes", true, false}));

    // Gone from the queue, it is deleted under the recorded name.
    setQueue({});
    EXPECT_EQ(pass().removed, 1);
    EXPECT_TRUE(folder().isEmpty());
}

TEST_F(MirrorQueue, FailingDeleteIsReportedOnEveryPassUntilItSucceeds) {
    // An entry for an order that is not in the queue. The listing names plain files only, so the
    // folder "stuck.pes" is absent from it, and yet the delete is tried.
    stored = manifestOf({{"9", "stuck.pes"}});
    ASSERT_TRUE(QDir(path("")).mkdir("stuck.pes")); // the file commands never remove a folder
    setQueue({});
    for (int i = 0; i < 2; ++i) {
        const SyncResult r = pass();
        EXPECT_EQ(r.removed, 0);
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_TRUE(r.errors[0].startsWith("remove stuck.pes: " + path("stuck.pes") + ": "))
            << r.errors[0].toStdString();
        // The entry outlives the failed delete; without it the next pass would not know that there
        // is something left to remove.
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
    // Only the start of the message is fixed, as the item name and the path; the wording of the
    // cause comes after it and is not compared.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("a.pes"));
        stored.clear();
        loadedFails.clear();
        cloudFiles.clear();
        setQueue({{"1", "a.pes"}});
        // Must follow setQueue, which gives item 1 a cloud file when it has none and would undo
        // the first case's missing download.
        c.arrange(*this);
        const SyncResult r = pass();
        EXPECT_EQ(r.errors, c.errors);
        // The entry is saved before the download begins, so a failed download has to take it out
        // again. A failed event must not: the file is on disk and has to be deleted one day.
        EXPECT_EQ(stored.contains("1"), c.entry);
        EXPECT_EQ(r.written, c.written);
        ASSERT_TRUE(r.files);
        EXPECT_EQ(r.files->at(0).onMachine, c.entry);
    }

    // A write that fails (a folder stands where the file should go) leaves no entry and no event.
    stored.clear();
    loadedFails.clear();
    QFile::remove(path("a.pes"));
    // The queue of the last case still stands, so item 1 downloads normally and only the write
    // meets the obstacle.
    ASSERT_TRUE(QDir(path("")).mkdir("a.pes"));
    const SyncResult r = pass();
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].startsWith(dirError)) << r.errors[0].toStdString();
    EXPECT_FALSE(stored.contains("1"));
    EXPECT_FALSE(calls.contains("loaded 1"));
}

// A file is written only once the store has recorded it: one it could not record would never be
// deleted.
TEST_F(MirrorQueue, LostManifestSaveMakesTheNextPassWriteAgain) {
    setQueue({{"1", "a.pes"}});
    // The first save of the pass fails, and that ends the pass with an exception rather than an
    // entry in its error list. Nothing has been downloaded by then.
    saveFails = true;
    EXPECT_EQ(passFailure(), "store: disk full");
    EXPECT_TRUE(folder().isEmpty());
    EXPECT_FALSE(calls.contains("file 1"));
    saveFails = false;
    EXPECT_EQ(pass().written, 1);
    EXPECT_EQ(stored, manifestOf({{"1", "a.pes"}}));
}

TEST_F(MirrorQueue, UnreadableManifestFailsThePassBeforeAnyFileIsTouched) {
    setQueue({{"1", "a.pes"}});
    // Without the manifest a pass cannot tell its own files from others, so the failure is thrown
    // and the log ends at the load.
    loadFails = true;
    EXPECT_EQ(passFailure(), "store: unreadable");
    EXPECT_EQ(calls, QStringList({"queue", "list", "load"}));
    EXPECT_TRUE(folder().isEmpty());
}

TEST_F(MirrorQueue, QueueFetchFailureEndsThePassAtOnce) {
    stored = manifestOf({{"1", "a.pes"}});
    // An ordinary failure of the fetch comes back in the result, both in the error list and in
    // queueError, after the folder was listed. No rows and no binding are reported, since no
    // answer came in. A refused authorization is thrown instead, before the listing.
    queueError = std::make_exception_ptr(Error(QStringLiteral("network: host unreachable")));
    const SyncResult r = pass();
    EXPECT_EQ(r.errors, QStringList{"queue: network: host unreachable"});
    EXPECT_EQ(r.queueError, "queue: network: host unreachable");
    EXPECT_FALSE(r.files);
    EXPECT_FALSE(r.boundMachineId.present());
    EXPECT_EQ(calls, QStringList({"queue", "list"}));

    queueError = std::make_exception_ptr(UnauthorizedError());
    EXPECT_EQ(passFailure(), "<unauthorized>");
    EXPECT_EQ(calls, QStringList({"queue"})) << "the folder is not looked at for a device the cloud refused";
}

// Unauthorized after the queue fetch is one failure among others; the next queue fetch meets it again.
TEST_F(MirrorQueue, UnauthorizedDownloadOrEventIsCollected) {
    setQueue({{"1", "a.pes"}, {"2", "b.pes"}});
    filesUnauthorized = true;
    const SyncResult r = pass();
    // The second item is still tried after the first was refused, and the pass returns normally;
    // compare the queue fetch, where the same error is thrown.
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
    // Only a clear statement keeps the pass from the folder: another machine's id, or null. A
    // missing member or the number 42 counts as no word at all and the pass goes on. With no
    // expected machine there is nothing to compare, so "m2" does not stop it.
    const std::vector<Case> cases{
        {"bound to another machine", "m1", "m2", false, BoundMachineId::of("m2")},
        {"bound to none", "m1", QJsonValue::Null, false, BoundMachineId::null()},
        {"no word on the binding", "m1", QJsonValue::Undefined, true, BoundMachineId::absent()},
        {"bound to ours", "m1", "m1", true, BoundMachineId::of("m1")},
        {"no machine expected", std::nullopt, "m2", true, BoundMachineId::of("m2")},
        {"an id that is not a text", "m1", 42, true, BoundMachineId::absent()},
    };
    // The answers below do not go through setQueue, so the cloud file has to be put in place by
    // hand.
    cloudFiles.insert("1", "design 1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A recorded file whose order is not in the queue: a pass that touches the folder deletes
        // it, so its presence afterwards shows whether the folder was left alone.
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
        // Being bound elsewhere is not an error; the missing rows and the reported binding tell
        // it. The label fields are passed on in either case.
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
    // After one valid row, each field is spoiled in different ways: a text or number for the flag,
    // an unknown word or number for the mode, a machine with a blank name, empty id or missing
    // format, or a text in its place. One unusable part drops the whole machine but no other
    // field: the fourth row still gives LabelMode::Off.
    const std::vector<Case> cases{
        {false, machine, "manual", false, Machine{"m1", "Tajima left", "DST"}, LabelMode::Manual},
        {"true", QJsonObject{{"id", "m1"}, {"name", "  "}, {"format", "DST"}}, "loud", {}, {}, {}},
        {1, QJsonObject{{"id", ""}, {"name", "x"}, {"format", "DST"}}, 2, {}, {}, {}},
        {QJsonValue::Null, QJsonObject{{"id", "m1"}, {"name", "x"}}, "off", {}, {}, LabelMode::Off},
        {QJsonValue::Undefined, "m1", QJsonValue::Undefined, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // The empty item list is needed, since an answer without one is a queue failure and the
        // other fields would not be looked at.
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
    // The order "old" is not in the answer, so with a sound item list its file would be deleted.
    stored = manifestOf({{"old", "old.pes"}});
    answer = QJsonObject{{"boundMachineId", "m1"},
                         {"items", QJsonArray{42, QJsonObject{{"filename", "x.pes"}}, QJsonObject{{"id", 3}},
                                              QJsonObject{{"id", "4"}, {"filename", "d.pes"}, {"status", 7}},
                                              QJsonObject{{"id", "5"}}}}};
    cloudFiles.insert("4", "design 4");
    const SyncResult r = pass();
    // Items without a usable id are numbered by position, counted from one; the number 3 is not
    // accepted as an id. Once an id is known the message uses it, so the last "5" is an id. The
    // status 7 of item 4 is not reported, and its file is written.
    EXPECT_EQ(r.errors, QStringList({"queue item 1: no id", "queue item 2: no id", "queue item 3: no id",
                                     "item 5: no file name"}));
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(content("d.pes"), "design 4");
    // Which recorded files left the queue is unknown while some items cannot be told apart.
    EXPECT_EQ(r.removed, 0);
    EXPECT_TRUE(QFile::exists(path("old.pes")));
    ASSERT_TRUE(r.files);
    // Only items with an id get a row. Item 5 is listed with an empty name and not on the machine.
    const std::vector<SyncFile> expected{{"4", "d.pes", true, false}, {"5", "", false, false}};
    EXPECT_EQ(*r.files, expected);
}

TEST_F(MirrorQueue, AnswerWithoutAnItemListIsAQueueFailure) {
    stored = manifestOf({{"1", "a.pes"}});
    // Recorded and in place, so it would be deleted if one of these bodies were taken for an empty
    // queue.
    put("a.pes");
    for (const QJsonValue& body :
         {QJsonValue(QJsonArray{}), QJsonValue(QJsonObject{{"boundMachineId", "m1"}}),
          QJsonValue(QJsonObject{{"items", "none"}})}) {
        answer = body;
        const SyncResult r = pass();
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_TRUE(r.errors[0].startsWith("queue: "));
        EXPECT_FALSE(r.files);
        // The pass ends before the manifest is read, so nothing can be judged to have left the
        // queue.
        EXPECT_FALSE(calls.contains("load"));
        EXPECT_TRUE(QFile::exists(path("a.pes")));
    }
}

} // namespace
