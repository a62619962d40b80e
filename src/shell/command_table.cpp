/*
 * Dispatches a command name with JSON arguments to the printing or file functions and turns what
 * they give back into a CommandResult. CommandTable::invoke wraps the arguments in CommandArgs and
 * picks one helper by name; the helper reads the arguments it needs, stops at the first bad one
 * with that argument's error, and only then calls the function behind it. Printing helpers are
 * coroutines that wait for their answer, while file helpers are plain functions that finish before
 * they return.
 */
#include "command_table.h"

#include "command_args.h"
#include "file_commands.h"
#include "printing/handlers.h"

#include <QJsonArray>

namespace nv::shell {

namespace {

const QString kPrinter = QStringLiteral("printer");

QCoro::Task<CommandResult> listPrinters(CommandArgs) {
    QJsonArray out;
    for (const auto& printer : co_await printing::list_printers())
        out.append(printer.toJson());
    // With no printers the answer is an empty array, not a failure.
    co_return QJsonValue(out);
}

// The arguments are taken by value, here and in the other coroutines, so that they live in the
// coroutine's own frame while it is suspended.
QCoro::Task<CommandResult> printerStatus(CommandArgs args) {
    auto printer = args.optionalText(kPrinter);
    if (!printer)
        co_return Failure{printer.error()};
    co_return QJsonValue((co_await printing::printer_status(std::move(printer).value())).toJson());
}

QCoro::Task<CommandResult> printPdf(CommandArgs args) {
    auto printer = args.optionalText(kPrinter);
    if (!printer)
        co_return Failure{printer.error()};
    auto pdf = args.bytes(QStringLiteral("pdf"));
    if (!pdf)
        co_return Failure{pdf.error()};
    auto width = args.optionalNumber(QStringLiteral("widthMm"));
    if (!width)
        co_return Failure{width.error()};
    auto height = args.optionalNumber(QStringLiteral("heightMm"));
    if (!height)
        co_return Failure{height.error()};
    // Reached only when all four arguments were read, so a bad heightMm ends the command before
    // anything is handed to printing. The moves empty printer and pdf, which must not be read
    // afterwards.
    auto outcome = co_await printing::print_pdf(std::move(printer).value(), std::move(pdf).value(),
                                                width.value(), height.value());
    if (!outcome)
        co_return Failure{outcome.error()};
    co_return QJsonValue(outcome.value().toJson());
}

QCoro::Task<CommandResult> jobState(CommandArgs args) {
    auto printer = args.optionalText(kPrinter);
    if (!printer)
        co_return Failure{printer.error()};
    auto jobId = args.text(QStringLiteral("jobId"));
    if (!jobId)
        co_return Failure{jobId.error()};
    const auto state = co_await printing::job_state(std::move(printer).value(), std::move(jobId).value());
    // The answer is a bare word such as "held", not an object. job_state gives a state rather than
    // a Result, so Failure here comes only from reading the arguments.
    co_return QJsonValue(printing::toText(state));
}

QCoro::Task<CommandResult> cancelJob(CommandArgs args) {
    auto jobId = args.text(QStringLiteral("jobId"));
    if (!jobId)
        co_return Failure{jobId.error()};
    const auto outcome = co_await printing::cancel_job(std::move(jobId).value());
    if (!outcome)
        co_return Failure{outcome.error()};
    co_return QJsonValue(printing::toText(outcome.value()));
}

// For commands with nothing to tell but success: that becomes an explicit JSON null, and an error
// is passed on unchanged.
CommandResult nullOr(const Result<void>& result) {
    if (!result)
        return Failure{result.error()};
    return QJsonValue(QJsonValue::Null);
}

QCoro::Task<CommandResult> ensureErrorPolicy(CommandArgs args) {
    auto printer = args.optionalText(kPrinter);
    if (!printer)
        co_return Failure{printer.error()};
    co_return nullOr(co_await printing::ensure_error_policy(std::move(printer).value()));
}

QCoro::Task<CommandResult> resumePrinter(CommandArgs args) {
    auto printer = args.optionalText(kPrinter);
    if (!printer)
        co_return Failure{printer.error()};
    auto interactive = args.optionalBool(QStringLiteral("interactive"));
    if (!interactive)
        co_return Failure{interactive.error()};
    co_return nullOr(co_await printing::resume_printer(std::move(printer).value(), interactive.value()));
}

CommandResult writeFile(const CommandArgs& args) {
    auto path = args.text(QStringLiteral("path"));
    if (!path)
        return Failure{path.error()};
    auto data = args.bytes(QStringLiteral("data"));
    if (!data)
        return Failure{data.error()};
    return nullOr(files::write_file(path.value(), data.value()));
}

CommandResult removeFile(const CommandArgs& args) {
    auto path = args.text(QStringLiteral("path"));
    if (!path)
        return Failure{path.error()};
    return nullOr(files::remove_file(path.value()));
}

// Shared by both existence checks, which differ only in the test passed in. A negative test is a
// successful answer of false; only an unreadable path argument gives a Failure.
CommandResult exists(const CommandArgs& args, bool (*test)(const QString&)) {
    auto path = args.text(QStringLiteral("path"));
    if (!path)
        return Failure{path.error()};
    return QJsonValue(test(path.value()));
}

} // namespace

QCoro::Task<CommandResult> CommandTable::invoke(QString name, QJsonObject json) {
    // The name is copied, not moved, because the comparisons below still read it.
    CommandArgs args(name, std::move(json));
    // Handler commands: done before the first suspension, in the order calls arrive.
    if (name == u"write_file")
        co_return writeFile(args);
    if (name == u"remove_file")
        co_return removeFile(args);
    if (name == u"file_exists")
        co_return exists(args, &files::file_exists);
    if (name == u"dir_exists")
        co_return exists(args, &files::dir_exists);
    // Task commands.
    if (name == u"list_printers")
        co_return co_await listPrinters(std::move(args));
    // Moving args in several branches is sound because each branch returns, so at most one of them
    // runs.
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
    // Names must match exactly, including case: "Print_Pdf" passes every comparison and ends here
    // as "Command Print_Pdf not found".
    co_return fail(QStringLiteral("Command %1 not found").arg(name));
}

} // namespace nv::shell
