/*
 * Dispatches a command by its name to a coroutine that decodes the arguments, then awaits the
 * printing module or the file thread. Plain functions build the file operations as closures owning
 * what they need, and the thread receives each one with its path and folder. Content and entries
 * wanted without JSON travel in a shared holder, which the operation fills and the coroutine
 * empties after success. A decoding failure ends the call before anything is queued or printed.
 */
#include "command_table.h"

#include "command_args.h"
#include "file_commands.h"
#include "printing/handlers.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

namespace nv::host {

namespace {

// Key of the argument that says which printer is meant; where it is absent or null, the printing
// module gets an empty optional.
const QString kPrinter = QStringLiteral("printer");

// Reads no arguments, so whatever the caller passes is ignored.
[[nodiscard]] QCoro::Task<CommandResult> listPrinters(CommandArgs) {
    QJsonArray out;
    for (const auto& printer : co_await printing::listPrinters())
        out.append(printer.toJson());
    co_return QJsonValue(out);
}

[[nodiscard]] QCoro::Task<CommandResult> printerStatus(CommandArgs args) {
    auto printer = args.optionalText(kPrinter);
    // Tests the decoding, not the presence: an absent printer is a success that holds an empty
    // optional.
    if (!printer)
        co_return Failure{printer.error()};
    // The status comes back as a plain value, not a Result, so here only a decoding error makes
    // the command fail.
    co_return QJsonValue((co_await printing::printerStatus(std::move(printer).value())).toJson());
}

[[nodiscard]] QCoro::Task<CommandResult> printPdf(CommandArgs args) {
    auto printer = args.optionalText(kPrinter);
    if (!printer)
        co_return Failure{printer.error()};
    auto pdf = args.bytes(QStringLiteral("pdf"));
    if (!pdf)
        co_return Failure{pdf.error()};
    // Width and height are independent: either may be absent, and its empty optional is passed on
    // as such. Both are decoded before the print call, so a size of the wrong type prints nothing.
    auto width = args.optionalNumber(QStringLiteral("widthMm"));
    if (!width)
        co_return Failure{width.error()};
    auto height = args.optionalNumber(QStringLiteral("heightMm"));
    if (!height)
        co_return Failure{height.error()};
    auto outcome = co_await printing::printPdf(std::move(printer).value(), std::move(pdf).value(),
                                               width.value(), height.value());
    if (!outcome)
        co_return Failure{outcome.error()};
    co_return QJsonValue(outcome.value().toJson());
}

[[nodiscard]] QCoro::Task<CommandResult> jobState(CommandArgs args) {
    auto printer = args.optionalText(kPrinter);
    if (!printer)
        co_return Failure{printer.error()};
    // The id must be a JSON string; the number 12 fails with "invalid type: integer `12`, expected
    // a string".
    auto jobId = args.text(QStringLiteral("jobId"));
    if (!jobId)
        co_return Failure{jobId.error()};
    const auto state = co_await printing::jobState(std::move(printer).value(), std::move(jobId).value());
    co_return QJsonValue(printing::toText(state));
}

// The job id alone names the job; a printer among the arguments is not read.
QCoro::Task<CommandResult> cancelJob(CommandArgs args) {
    auto jobId = args.text(QStringLiteral("jobId"));
    if (!jobId)
        co_return Failure{jobId.error()};
    const auto outcome = co_await printing::cancelJob(std::move(jobId).value());
    if (!outcome)
        co_return Failure{outcome.error()};
    co_return QJsonValue(printing::toText(outcome.value()));
}

// Gives an operation without a result a JSON answer: null for success, so a caller still tells it
// from a failure. Of a failure only the text is carried over.
CommandResult nullOr(const Result<void>& result) {
    if (!result)
        return Failure{result.error()};
    return QJsonValue(QJsonValue::Null);
}

[[nodiscard]] QCoro::Task<CommandResult> ensureErrorPolicy(CommandArgs args) {
    auto printer = args.optionalText(kPrinter);
    if (!printer)
        co_return Failure{printer.error()};
    co_return nullOr(co_await printing::ensureErrorPolicy(std::move(printer).value()));
}

[[nodiscard]] QCoro::Task<CommandResult> resumePrinter(CommandArgs args) {
    auto printer = args.optionalText(kPrinter);
    if (!printer)
        co_return Failure{printer.error()};
    // Three cases reach the printing module: true, false, and not given.
    auto interactive = args.optionalBool(QStringLiteral("interactive"));
    if (!interactive)
        co_return Failure{interactive.error()};
    co_return nullOr(co_await printing::resumePrinter(std::move(printer).value(), interactive.value()));
}

// The file commands: arguments are decoded here, the operation itself runs on the file thread. The
// operations are made outside the coroutines: GCC 12 mishandles lambdas' captures in coroutine bodies.
// The folder a file path lies in, by its text alone: nothing on the drive is asked.
QString folderOf(const QString& path) {
    // "/a/b/c.txt" gives "/a/b", "/c.txt" gives "/", "c.txt" gives "." and "/a/b/../c" gives "/a".
    // The cleaned text serves only to name the folder; the operation opens the path as the caller
    // wrote it.
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : clean.left(slash);
}

// Captures copies, not references, because the closure runs on another thread and may outlast the
// coroutine that asked for it. Both types share their data implicitly, so the content itself is
// not duplicated.
std::function<CommandResult()> writeOperation(const QString& path, const QByteArray& data) {
    return [path, data] { return nullOr(files::write_file(path, data)); };
}

// A file that is already gone counts as removed: remove_file takes ENOENT for success, and the
// answer is null.
std::function<CommandResult()> removeOperation(const QString& path) {
    return [path] { return nullOr(files::remove_file(path)); };
}

// Answers false both for a path of another kind and for one that cannot be examined, so this
// operation has no failure of its own.
std::function<CommandResult()> testOperation(const QString& path, bool (*test)(const QString&)) {
    return [path, test] { return CommandResult(QJsonValue(test(path))); };
}

// The arguments come by value because the coroutine's frame must own them while it is suspended.
// The thread comes by reference, so the table that owns it has to outlive the file commands under
// way; the same holds for the coroutines below.
QCoro::Task<CommandResult> writeFile(FileThread& thread, CommandArgs args) {
    auto path = args.text(QStringLiteral("path"));
    if (!path)
        co_return Failure{path.error()};
    // Decoded before anything is queued, so a bad byte list leaves the existing file untouched.
    auto data = args.bytes(QStringLiteral("data"));
    if (!data)
        co_return Failure{data.error()};
    co_return co_await thread.run(path.value(), folderOf(path.value()),
                                  writeOperation(path.value(), data.value()));
}

// The operation leaves the content in `into`, shared with the caller, which takes it once the
// operation has answered; an operation given up as hung writes into a holder nobody reads any more.
std::function<CommandResult()> readOperation(const QString& path, qsizetype limit,
                                             const std::shared_ptr<QByteArray>& into) {
    return [path, limit, into]() -> CommandResult {
        auto content = files::read_file(path, limit);
        if (!content)
            return Failure{content.error()};
        *into = std::move(content).value();
        return QJsonValue(QJsonValue::Null);
    };
}

QCoro::Task<BytesResult> readFile(FileThread& thread, CommandArgs args, qsizetype limit) {
    auto path = args.text(QStringLiteral("path"));
    if (!path)
        co_return Failure{path.error()};
    const auto content = std::make_shared<QByteArray>();
    auto reading =
        thread.run(path.value(), folderOf(path.value()), readOperation(path.value(), limit, content));
    const CommandResult read = co_await std::move(reading);
    // The error kind goes along with the text; passing the text alone would lose it for the
    // caller. The holder is left alone here, since an operation given up may still write into it.
    if (!read)
        co_return Failure{read.error(), read.errorKind()};
    // After success the operation is done with the holder, so the content can be moved out instead
    // of copied.
    co_return std::move(*content);
}

// read_file for a caller that takes JSON only: the content of a small file as the JSON list of byte
// values.
QCoro::Task<CommandResult> readFileAsList(FileThread& thread, CommandArgs args) {
    // A file of 4096 bytes still passes; one of 4097 fails in read_file.
    auto reading = readFile(thread, std::move(args), CommandTable::kReadFileJsonLimitBytes);
    const BytesResult read = co_await std::move(reading);
    if (!read)
        co_return Failure{read.error(), read.errorKind()};
    co_return QJsonValue(listOfBytes(read.value()));
}

QCoro::Task<CommandResult> removeFile(FileThread& thread, CommandArgs args) {
    auto path = args.text(QStringLiteral("path"));
    if (!path)
        co_return Failure{path.error()};
    co_return co_await thread.run(path.value(), folderOf(path.value()), removeOperation(path.value()));
}

QCoro::Task<CommandResult> exists(FileThread& thread, CommandArgs args, bool (*test)(const QString&),
                                  bool isFolder) {
    auto path = args.text(QStringLiteral("path"));
    if (!path)
        co_return Failure{path.error()};
    // For "/a/b" a folder test names "/a/b" itself and a file test names "/a", so `isFolder` has
    // to match the `test` it comes with.
    const QString folder = isFolder ? path.value() : folderOf(path.value());
    co_return co_await thread.run(path.value(), folder, testOperation(path.value(), test));
}

// Like readOperation, the entries are left in `into` for the caller to take once answered.
std::function<CommandResult()> entriesOperation(const QString& path,
                                                const std::shared_ptr<std::vector<FolderEntry>>& into) {
    return [path, into]() -> CommandResult {
        auto entries = files::list_dir(path);
        if (!entries)
            return Failure{entries.error()};
        *into = std::move(entries).value();
        return QJsonValue(QJsonValue::Null);
    };
}

QCoro::Task<EntriesResult> listEntries(FileThread& thread, CommandArgs args) {
    auto path = args.text(QStringLiteral("path"));
    if (!path)
        co_return Failure{path.error()};
    const auto entries = std::make_shared<std::vector<FolderEntry>>();
    // The path is passed twice because the listed folder is itself the folder concerned.
    auto listing = thread.run(path.value(), path.value(), entriesOperation(path.value(), entries));
    const CommandResult listed = co_await std::move(listing);
    if (!listed)
        co_return Failure{listed.error(), listed.errorKind()};
    co_return std::move(*entries);
}

// Builds the JSON inside the operation, so converting a long listing is done on the file thread
// too.
std::function<CommandResult()> listOperation(const QString& path) {
    return [path]() -> CommandResult {
        auto entries = files::list_dir(path);
        if (!entries)
            return Failure{entries.error()};
        QJsonArray out;
        // Entries keep the order the file system gives them, unsorted; the kind is "file",
        // "folder" or "other".
        for (const files::DirEntry& entry : entries.value())
            out.append(
                QJsonObject{{QStringLiteral("name"), entry.name}, {QStringLiteral("kind"), entry.kind}});
        return QJsonValue(out);
    };
}

QCoro::Task<CommandResult> listDir(FileThread& thread, CommandArgs args) {
    auto path = args.text(QStringLiteral("path"));
    if (!path)
        co_return Failure{path.error()};
    co_return co_await thread.run(path.value(), path.value(), listOperation(path.value()));
}

// Has no failure answer: for a folder that does not exist `resolved` is empty, and an empty path
// leaves all three texts empty.
std::function<CommandResult()> folderInfoOperation(const QString& path) {
    return [path]() -> CommandResult {
        const files::FolderInfo info = files::folder_info(path);
        return QJsonValue(QJsonObject{{QStringLiteral("resolved"), info.resolved},
                                      {QStringLiteral("mountRoot"), info.mountRoot},
                                      {QStringLiteral("id"), info.id}});
    };
}

// Resolving the folder's links and probing its drive touch the drive, so both run on the file thread.
QCoro::Task<CommandResult> folderInfo(FileThread& thread, CommandArgs args) {
    auto path = args.text(QStringLiteral("path"));
    if (!path)
        co_return Failure{path.error()};
    co_return co_await thread.run(path.value(), path.value(), folderInfoOperation(path.value()));
}

} // namespace

CommandTable::CommandTable()
    : m_files(std::make_unique<FileThread>()) {}

// The thread handed in must not be null: the file commands dereference it unchecked.
CommandTable::CommandTable(std::unique_ptr<FileThread> files)
    : m_files(std::move(files)) {}

QCoro::Task<CommandResult> CommandTable::invoke(QString name, QJsonObject args) {
    // Without binary arguments, a byte argument can come only as a JSON list.
    return invokeWithBytes(std::move(name), std::move(args), {});
}

QCoro::Task<CommandResult> CommandTable::invokeWithBytes(QString name, QJsonObject json, BinaryArgs bytes) {
    // The name is copied, not moved, because the comparisons below and the closing error text
    // still need it.
    CommandArgs args(name, std::move(json), std::move(bytes));
    // File commands: queued on the file thread before the first suspension, in the order calls arrive.
    if (name == u"write_file")
        co_return co_await writeFile(*m_files, std::move(args));
    if (name == u"remove_file")
        co_return co_await removeFile(*m_files, std::move(args));
    if (name == u"read_file")
        co_return co_await readFileAsList(*m_files, std::move(args));
    if (name == u"file_exists")
        co_return co_await exists(*m_files, std::move(args), &files::file_exists, false);
    if (name == u"dir_exists")
        co_return co_await exists(*m_files, std::move(args), &files::dir_exists, true);
    if (name == u"list_dir")
        co_return co_await listDir(*m_files, std::move(args));
    if (name == u"folder_info")
        co_return co_await folderInfo(*m_files, std::move(args));
    // Printing commands.
    if (name == u"list_printers")
        co_return co_await listPrinters(std::move(args));
    if (name == u"printer_status")
        co_return co_await printerStatus(std::move(args));
    if (name == u"print_pdf")
        co_return co_await printPdf(std::move(args));
    if (name == u"job_state")
        co_return co_await jobState(std::move(args));
    if (name == u"cancel_job")
        co_return co_await cancelJob(std::move(args));
    if (name == u"ensure_error_policy")
        co_return co_await ensureErrorPolicy(std::move(args));
    if (name == u"resume_printer")
        co_return co_await resumePrinter(std::move(args));
    // The comparison is exact, case included: "Read_File" ends here.
    co_return fail(QStringLiteral("Command %1 not found").arg(name));
}

QCoro::Task<BytesResult> CommandTable::invokeForBytes(QString name, QJsonObject json) {
    // Only read_file has a byte form here; the base class handles the other names.
    if (name != u"read_file")
        return Commands::invokeForBytes(std::move(name), std::move(json));
    // Queued on the file thread before the first suspension, like the other file commands.
    return readFile(*m_files, CommandArgs(name, std::move(json)), files::kReadFileLimitBytes);
}

// A plain function, not a coroutine: it hands back the task of listEntries, whose frame owns the
// arguments, so nothing local has to outlive the return.
QCoro::Task<EntriesResult> CommandTable::invokeForEntries(QString name, QJsonObject json) {
    if (name != u"list_dir")
        return Commands::invokeForEntries(std::move(name), std::move(json));
    // Queued on the file thread before the first suspension, like the other file commands.
    return listEntries(*m_files, CommandArgs(name, std::move(json)));
}

} // namespace nv::host
