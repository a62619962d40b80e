/*
 * Runs commands by name with JSON arguments against real files in temporary folders, and pins down
 * both their answers and their exact error texts. Most checks go through one helper that builds a
 * new table, runs the returned coroutine to its end and hands back the result, so consecutive
 * calls share nothing but what is on disk. Later checks ask for typed folder entries or raw bytes
 * instead, and hold those answers and failures against the JSON ones. Error texts are compared
 * whole, so rewording a message in the table breaks these checks.
 */
#include "coro.h"
#include "host/command_table.h"
#include "host/file_commands.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QVariantList>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

using nv::test::runTask;

namespace {

// The table is a local that stays alive until runTask has returned, so the coroutine never
// outlives the object it runs on. A sequence such as write, exists, remove therefore works through
// the file system and not through state kept in a table.
nv::CommandResult call(const char* name, const QJsonObject& args) {
    nv::host::CommandTable table;
    return runTask(table.invoke(QString::fromLatin1(name), args));
}

// A success becomes the marker "<ok>", so a call that wrongly succeeds shows up as a readable text
// mismatch and error() is not asked of a successful result.
QString errorOf(const nv::CommandResult& r) {
    return r.ok() ? QStringLiteral("<ok>") : r.error();
}

// Takes int rather than a byte type so that a value such as 256 can be passed on unchanged.
QJsonArray bytes(std::initializer_list<int> values) {
    QJsonArray a;
    for (int v : values)
        a.append(v);
    return a;
}

} // namespace

TEST(CommandTable, UnknownNamesAreNotFoundExactly) {
    EXPECT_EQ(errorOf(call("frobnicate", {})), "Command frobnicate not found");
    // Names match by exact case and without trimming. In the next check the name's own trailing
    // blank plus the message's separator give the two spaces before "not found".
    EXPECT_EQ(errorOf(call("Write_File", {})), "Command Write_File not found");
    EXPECT_EQ(errorOf(call("list_printers ", {})), "Command list_printers  not found");
}

TEST(CommandTable, JobStateWithSnakeCaseKeyIsAnArgumentError) {
    EXPECT_EQ(errorOf(call("job_state", {{"job_id", "42"}})),
              "invalid args `jobId` for command `job_state`: command job_state missing required key jobId");
}

TEST(CommandTable, ByteOutOfRangeTouchesNoFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("design.pes");
    // Two valid values come before the bad one: a command that wrote while still decoding would
    // leave a file holding 1 and 2.
    auto r = call("write_file", {{"path", path}, {"data", bytes({1, 2, 256})}});
    EXPECT_EQ(errorOf(r),
              "invalid args `data` for command `write_file`: invalid value: integer `256`, expected u8");
    EXPECT_FALSE(QFile::exists(path));
    // Hidden entries count too, so a leftover temporary file under another name would also be
    // noticed.
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(CommandTable, FileCommandsRoundTrip) {
    QTemporaryDir dir;
    const QString path = dir.filePath("design.pes");
    // The 0 would cut short anything that treats the data as a C string, and 255 is the highest
    // value a u8 holds.
    auto written = call("write_file", {{"path", path}, {"data", bytes({80, 69, 83, 0, 255})}});
    ASSERT_TRUE(written.ok()) << errorOf(written).toStdString();
    EXPECT_TRUE(written.value().isNull());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The explicit length 5 is needed because QByteArray would otherwise stop at the NUL and hold
    // only three bytes.
    EXPECT_EQ(f.readAll(), QByteArray("PES\0\xff", 5));

    EXPECT_EQ(call("file_exists", {{"path", path}}).value(), QJsonValue(true));
    // The path exists at this point but is a file, so existence alone must not make dir_exists
    // answer true.
    EXPECT_EQ(call("dir_exists", {{"path", path}}).value(), QJsonValue(false));
    EXPECT_EQ(call("dir_exists", {{"path", dir.path()}}).value(), QJsonValue(true));
    EXPECT_TRUE(call("remove_file", {{"path", path}}).value().isNull());
    EXPECT_EQ(call("file_exists", {{"path", path}}).value(), QJsonValue(false));
    EXPECT_EQ(errorOf(call("file_exists", {})),
              "invalid args `path` for command `file_exists`: command file_exists missing required key path");
}

TEST(CommandTable, ListDirAnswersNamesAndKinds) {
    QTemporaryDir dir;
    ASSERT_TRUE(call("write_file", {{"path", dir.filePath("design.pes")}, {"data", bytes({1})}}).ok());
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    auto listed = call("list_dir", {{"path", dir.path()}});
    ASSERT_TRUE(listed.ok()) << errorOf(listed).toStdString();
    QVariantList entries = listed.value().toArray().toVariantList();
    // The entries are sorted by name before comparing, so the check does not depend on the order
    // in which the folder is read.
    std::sort(entries.begin(), entries.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap().value("name").toString() < b.toMap().value("name").toString();
    });
    EXPECT_EQ(QJsonArray::fromVariantList(entries),
              QJsonArray({QJsonObject{{"name", "design.pes"}, {"kind", "file"}},
                          QJsonObject{{"name", "sub"}, {"kind", "folder"}}}));

    const QString gone = dir.filePath("gone");
    // The wording comes from strerror, so it follows the C library and locale of the machine; the
    // number 2 is written out and ties the check to ENOENT's value on Linux.
    EXPECT_EQ(errorOf(call("list_dir", {{"path", gone}})),
              gone + ": " + QString::fromLocal8Bit(strerror(ENOENT)) + " (os error 2)");
    EXPECT_EQ(errorOf(call("list_dir", {})),
              "invalid args `path` for command `list_dir`: command list_dir missing required key path");
}

// A table that answers JSON only: the listing reaches an entries caller through Commands' own reading.
class JsonOnly final : public nv::Commands {
public:
    // Only invoke is overridden. Calls to invokeForEntries on this class thus run the base class
    // version, which has to build its entries from the JSON answer.
    QCoro::Task<nv::CommandResult> invoke(QString name, QJsonObject args) override {
        return m_table.invoke(std::move(name), std::move(args));
    }

private:
    // Held by value: the task that invoke returns belongs to this table, so the JsonOnly object
    // must live until that task has finished.
    nv::host::CommandTable m_table;
};

// list_dir hands its entries over as they are to a caller that takes them, the same entries and
// failures as its JSON answer, and a JSON-only table gives them too.
TEST(CommandTable, ListDirAnswersTheSameEntriesToEveryCaller) {
    QTemporaryDir dir;
    ASSERT_TRUE(call("write_file", {{"path", dir.filePath("design.pes")}, {"data", bytes({1})}}).ok());
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    const QString gone = dir.filePath("gone");
    nv::host::CommandTable table;
    JsonOnly jsonOnly;
    // Going through the base pointer lets the same assertions cover both ways of producing
    // entries.
    for (nv::Commands* commands : std::initializer_list<nv::Commands*>{&table, &jsonOnly}) {
        nv::EntriesResult listed = runTask(commands->invokeForEntries("list_dir", {{"path", dir.path()}}));
        ASSERT_TRUE(listed.ok()) << listed.error().toStdString();
        std::vector<nv::FolderEntry> entries = std::move(listed).value();
        std::sort(entries.begin(), entries.end(),
                  [](const nv::FolderEntry& a, const nv::FolderEntry& b) { return a.name < b.name; });
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, "design.pes");
        EXPECT_EQ(entries[0].kind, "file");
        EXPECT_EQ(entries[1].name, "sub");
        EXPECT_EQ(entries[1].kind, "folder");

        const nv::EntriesResult missing = runTask(commands->invokeForEntries("list_dir", {{"path", gone}}));
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error(), errorOf(call("list_dir", {{"path", gone}})));
        // The folder exists, so the command itself succeeds; the failure comes from its answer
        // being a boolean and not a list.
        const nv::EntriesResult notListing =
            runTask(commands->invokeForEntries("dir_exists", {{"path", dir.path()}}));
        ASSERT_FALSE(notListing.ok());
        EXPECT_EQ(notListing.error(), "dir_exists: the answer is not a listing");
    }
}

// read_file answers bytes to a caller that takes them, and the JSON list of byte values of a small file
// to one that takes JSON only.
TEST(CommandTable, ReadFileAnswersTheFilesBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("design.pes");
    ASSERT_TRUE(call("write_file", {{"path", path}, {"data", bytes({80, 69, 83, 0, 255})}}).ok());
    EXPECT_EQ(call("read_file", {{"path", path}}).value(), QJsonValue(bytes({80, 69, 83, 0, 255})));

    constexpr qsizetype kJsonLimit = nv::host::CommandTable::kReadFileJsonLimitBytes;
    const QString small = dir.filePath("small.pes");
    const QString large = dir.filePath("large.pes");
    // Written directly through the file function, which avoids building a JSON element for each
    // byte of a large file.
    ASSERT_TRUE(nv::host::files::write_file(small, QByteArray(kJsonLimit, 'x')).ok());
    ASSERT_TRUE(nv::host::files::write_file(large, QByteArray(kJsonLimit + 1, 'x')).ok());
    // The limit is inclusive: a file of exactly kJsonLimit bytes is still answered as JSON, and
    // one byte more is refused with EFBIG.
    EXPECT_EQ(call("read_file", {{"path", small}}).value().toArray().size(), kJsonLimit);
    EXPECT_EQ(errorOf(call("read_file", {{"path", large}})),
              large + ": " + QString::fromLocal8Bit(strerror(EFBIG)) + " (os error 27)");

    nv::host::CommandTable table;
    const nv::BytesResult read = runTask(table.invokeForBytes("read_file", {{"path", path}}));
    ASSERT_TRUE(read.ok()) << read.error().toStdString();
    EXPECT_EQ(read.value(), QByteArray("PES\0\xff", 5));
    // The file that was just refused as JSON is read in full here, because the limit applies to
    // the JSON form only.
    const nv::BytesResult readLarge = runTask(table.invokeForBytes("read_file", {{"path", large}}));
    ASSERT_TRUE(readLarge.ok()) << readLarge.error().toStdString();
    EXPECT_EQ(readLarge.value().size(), kJsonLimit + 1);

    const QString gone = dir.filePath("gone.pes");
    const nv::BytesResult missing = runTask(table.invokeForBytes("read_file", {{"path", gone}}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), gone + ": " + QString::fromLocal8Bit(strerror(ENOENT)) + " (os error 2)");
    EXPECT_EQ(errorOf(call("read_file", {})),
              "invalid args `path` for command `read_file`: command read_file missing required key path");
    const nv::BytesResult notBytes = runTask(table.invokeForBytes("dir_exists", {{"path", dir.path()}}));
    ASSERT_FALSE(notBytes.ok());
    EXPECT_EQ(notBytes.error(), "dir_exists: the answer is not bytes");
}

TEST(CommandTable, PrinterNullAbsentAndBlankMeanTheDefault) {
    const auto absent = call("printer_status", {});
    const auto null = call("printer_status", {{"printer", QJsonValue::Null}});
    const auto blank = call("printer_status", {{"printer", "   "}});
    // Checked before any value() is read, since the comparisons below only mean something for
    // successful answers.
    ASSERT_TRUE(absent.ok() && null.ok() && blank.ok());
    EXPECT_EQ(absent.value(), null.value());
    EXPECT_EQ(absent.value(), blank.value());
    EXPECT_EQ(absent.value().toObject().value("name").toString(), QString());
}

TEST(CommandTable, PrintPdfSizeMayBeNullOrLeftOut) {
    // Both forms decode; what answers is the print step itself, never an argument error.
    for (const QJsonObject& args :
         {QJsonObject{{"pdf", bytes({37})}},
          QJsonObject{{"pdf", bytes({37})}, {"widthMm", QJsonValue::Null}, {"heightMm", QJsonValue::Null}}}) {
        // The single byte makes the PDF non-empty, so the call gets past the "empty label PDF"
        // check below and fails at a later step.
        auto r = call("print_pdf", args);
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().startsWith("invalid args")) << r.error().toStdString();
    }
    EXPECT_EQ(errorOf(call("print_pdf", {{"pdf", QJsonArray()}})), "empty label PDF");
    // The PDF is valid here, which leaves the printer as the only possible cause; a number is
    // refused, not turned into the text "7".
    EXPECT_EQ(errorOf(call("print_pdf", {{"printer", 7}, {"pdf", bytes({37})}})),
              "invalid args `printer` for command `print_pdf`: invalid type: integer `7`, expected a string");
}

// folder_info: where a folder leads with its links resolved and the drive that holds it; nothing for a
// folder that is not there.
TEST(CommandTable, FolderInfoResolvesTheFolderAndNamesItsDrive) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("machine"));
    // The temporary folder may itself lie behind a link, so the expected path is resolved first; a
    // plain path could then differ from the resolved answer.
    const QString machine = QDir(dir.filePath("machine")).canonicalPath();
    ASSERT_TRUE(QFile::link(machine, dir.filePath("link")));

    for (const QString& folder : {dir.filePath("machine"), dir.filePath("link")}) {
        SCOPED_TRACE(folder.toStdString());
        const QJsonObject info = call("folder_info", {{"path", folder}}).value().toObject();
        EXPECT_EQ(info.value("resolved").toString(), machine);
        // Drive root and id differ between machines, so they are only required to be non-empty.
        EXPECT_FALSE(info.value("mountRoot").toString().isEmpty());
        EXPECT_FALSE(info.value("id").toString().isEmpty());
    }
    // Unlike list_dir, a missing folder is not expected to give an error text here, only empty
    // fields; toString also gives an empty string for an absent key.
    const QJsonObject gone = call("folder_info", {{"path", dir.filePath("gone")}}).value().toObject();
    EXPECT_EQ(gone.value("resolved").toString(), QString());
    EXPECT_EQ(gone.value("id").toString(), QString());
    EXPECT_EQ(errorOf(call("folder_info", {})),
              "invalid args `path` for command `folder_info`: command folder_info missing required key path");
}
