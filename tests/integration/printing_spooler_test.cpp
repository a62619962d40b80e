// The printing commands through the command table, against a private CUPS scheduler.

#include "coro.h"
#include "cups_scheduler.h"
#include "host/command_table.h"
#include "printing/handlers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <unistd.h>

using nv::test::CupsScheduler;
using nv::test::runTask;

// Readable failures for JSON values.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QJsonValue& value, std::ostream* out) {
    *out << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}
// GoogleTest finds these overloads by argument-dependent lookup, so they stand in Qt's own
// namespace rather than the test's. Objects and arrays are passed on to the first overload, which
// puts the value in an array because QJsonDocument holds only an array or object at its top. A
// failure therefore shows one extra pair of brackets: the string ready is printed as ["ready"].
inline void PrintTo(const QJsonObject& value, std::ostream* out) {
    PrintTo(QJsonValue(value), out);
}
inline void PrintTo(const QJsonArray& value, std::ostream* out) {
    PrintTo(QJsonValue(value), out);
}
QT_END_NAMESPACE

namespace {

// Starts and ends like a PDF but describes no pages; these tests follow the job, not what it would
// draw.
const QByteArray kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
// These two are IPP job-state numbers as the scheduler reports them, unlike the words that the
// job_state command answers with.
constexpr int kCompleted = 9;
constexpr int kAborted = 8;

// The print command takes its PDF as a JSON array of numbers. The cast keeps each one in 0..255:
// where char is signed, the byte 0xE2 would otherwise be appended as -30 instead of 226.
QJsonArray bytes(const QByteArray& data) {
    QJsonArray out;
    for (const char c : data)
        out.append(static_cast<unsigned char>(c));
    return out;
}

// Joined from two parts because fromLatin1 on a C string stops at the first NUL: given "lab\0els"
// in one piece it would return just "lab".
QString withNul(const char* before, const char* after) {
    return QString::fromLatin1(before) + QChar(u'\0') + QString::fromLatin1(after);
}

// All tests here share one scheduler, so queues and jobs made by one test are still there for the
// next. Each test therefore uses queue names of its own, and a test that stops the scheduler or
// sets a default has to undo that before it ends.
class PrintingCups : public ::testing::Test {
protected:
    // The order matters: the environment and the scheduler have to be in place before the printing
    // module is initialised, since what its worker reads on first use is decided by then.
    static void SetUpTestSuite() {
        // The default destination belongs to the scheduler in these tests.
        qunsetenv("LPDEST");
        qunsetenv("PRINTER");
        scheduler = std::make_unique<CupsScheduler>();
        ASSERT_TRUE(scheduler->start()) << scheduler->lastError().toStdString();
        // Label files go to a folder of their own, so a leftover shows.
        labelDir = std::make_unique<QTemporaryDir>();
        qputenv("TMPDIR", labelDir->path().toUtf8());
        // The worker's first libcups call reads CUPS_SERVER, which the scheduler has set.
        ASSERT_TRUE(nv::printing::init().ok());
    }
    // Destroying the QTemporaryDir deletes the folder that TMPDIR still names, so the scheduler
    // goes first.
    static void TearDownTestSuite() {
        scheduler.reset();
        labelDir.reset();
    }

    // Each call gets a fresh command table, so no result can depend on state that an earlier call
    // left in a table. Without args the command sees an empty object, which is also how a missing
    // "printer" key is tested.
    static nv::CommandResult call(const char* name, const QJsonObject& args = {}) {
        nv::host::CommandTable table;
        return runTask(table.invoke(QString::fromLatin1(name), args));
    }
    // Usable in a failure message whichever way the call went. If a call that should fail succeeds
    // with {"jobId":"7"}, the message reads <ok: [{"jobId":"7"}]> instead of an empty error.
    static QString errorOf(const nv::CommandResult& result) {
        return result.ok()
                   ? QStringLiteral("<ok: %1>")
                         .arg(QString::fromUtf8(
                             QJsonDocument(QJsonArray{result.value()}).toJson(QJsonDocument::Compact)))
                   : result.error();
    }
    // Takes a JSON value rather than a string so that null can be passed to ask for the default
    // printer. A queue that does not exist is still a successful answer, with the state
    // "not_found".
    static QJsonObject status(const QJsonValue& printer) {
        const auto result = call("printer_status", {{"printer", printer}});
        EXPECT_TRUE(result.ok());
        return result.value().toObject();
    }
    // The tests compare whole objects, so a field added to or dropped from the printer_status
    // answer fails them until it is changed here too.
    static QJsonObject statusObject(const QString& name, const char* state, const QStringList& reasons,
                                    int queued) {
        return {{"name", name},
                {"state", state},
                {"reasons", QJsonArray::fromStringList(reasons)},
                {"queued", queued}};
    }
    // Prints and answers the job id, failing the test on an error.
    static int print(const QJsonObject& args) {
        // A copy, because the caller's args are const and the PDF is added to every print.
        QJsonObject withPdf = args;
        withPdf.insert("pdf", bytes(kPdf));
        const auto result = call("print_pdf", withPdf);
        EXPECT_TRUE(result.ok()) << errorOf(result).toStdString();
        const QJsonObject outcome = result.ok() ? result.value().toObject() : QJsonObject();
        EXPECT_EQ(outcome.keys(), QStringList({"jobId"}));
        // The id travels as a JSON string: "42" becomes 42. A failed print, or an id sent as a
        // number, ends up as 0, which is why callers assert that the id is greater than 0 before
        // they use it.
        return outcome.value("jobId").toString().toInt();
    }
    static QString jobState(const QJsonValue& jobId, const QJsonValue& printer = QJsonValue::Null) {
        return call("job_state", {{"printer", printer}, {"jobId", jobId}}).value().toString();
    }
    // jobState until it reads `wanted` or a generous number of looks have passed.
    static QString waitForJobState(int jobId, const QString& wanted) {
        QString state;
        // At most 100 looks with 100 ms between them, so about ten seconds plus the time of the
        // calls. The last state read is returned even when it is not the wanted one, so the
        // caller's comparison shows where the job got stuck.
        for (int look = 0; look < 100 && state != wanted; ++look) {
            state = jobState(QString::number(jobId));
            if (state != wanted)
                QThread::msleep(100);
        }
        return state;
    }
    // Hidden files are listed too, so a temporary file with a leading dot also counts as a
    // leftover.
    static QStringList labelFiles() { return QDir(labelDir->path()).entryList(QDir::Files | QDir::Hidden); }

    static inline std::unique_ptr<CupsScheduler> scheduler;
    static inline std::unique_ptr<QTemporaryDir> labelDir;
};

TEST_F(PrintingCups, ListsQueuesWithDisplayNames) {
    // Without -D the scheduler uses the queue name as printer-info; an empty one leaves it empty.
    ASSERT_TRUE(scheduler->addRawQueue("Shipping_Labels", {"-D", ""}));
    ASSERT_TRUE(scheduler->addRawQueue("front_desk", {"-D", ""}));
    ASSERT_TRUE(scheduler->addRawQueue("Alpha", {"-D", ""}));
    ASSERT_TRUE(scheduler->addRawQueue("Zebra_GK420", {"-D", "  Back Office  "}));
    ASSERT_TRUE(scheduler->addRawQueue("blank_info", {"-D", "   "}));
    const QStringList ours = {"Shipping_Labels", "front_desk", "Alpha", "Zebra_GK420", "blank_info"};

    const auto result = call("list_printers");
    ASSERT_TRUE(result.ok());
    QJsonArray listed;
    // Other tests' queues live on the same scheduler, so only the queues made here are compared;
    // their relative order is kept.
    for (const auto& entry : result.value().toArray()) {
        if (ours.contains(entry.toObject().value("id").toString()))
            listed.append(entry);
    }
    const auto entry = [](const char* id, const char* name) {
        return QJsonObject{{"id", id}, {"name", name}};
    };
    // The order follows the displayed name without regard to case. "Zebra_GK420" comes second
    // because it shows as "Back Office", and "blank info" comes before "Shipping Labels", which a
    // plain byte comparison would reverse. Surrounding spaces are trimmed from the description,
    // and a blank one gives way to the queue name with its underscores turned into spaces.
    EXPECT_EQ(listed, QJsonArray({entry("Alpha", "Alpha"), entry("Zebra_GK420", "Back Office"),
                                  entry("blank_info", "blank info"), entry("front_desk", "front desk"),
                                  entry("Shipping_Labels", "Shipping Labels")}));
}

TEST_F(PrintingCups, StatusOfIdlePausedRejectingAndMissingQueues) {
    ASSERT_TRUE(scheduler->addRawQueue("status_idle"));
    ASSERT_TRUE(scheduler->addRawQueue("status_paused", {"-D", "Paused Desk"}));
    ASSERT_TRUE(scheduler->addRawQueue("status_rejecting"));
    ASSERT_TRUE(scheduler->disable("status_paused"));
    ASSERT_TRUE(scheduler->reject("status_rejecting"));
    QTemporaryDir dir;
    const QString file = dir.filePath("label.pdf");
    {
        // The inner block closes the file, and so flushes it, before lp is asked to read it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kPdf);
    }
    // Jobs wait on the paused queue: one of ours, one of another user's.
    ASSERT_TRUE(scheduler->lp("status_paused", file));
    ASSERT_TRUE(scheduler->lp("status_paused", file, {}, "someone-else"));

    EXPECT_EQ(status("status_idle"), statusObject("status_idle", "ready", {}, 0));
    // The count of 2 includes the other user's job. The next queue also reads "paused", but with
    // no reasons, because it is only rejecting jobs and has not been stopped.
    EXPECT_EQ(status("status_paused"), statusObject("Paused Desk", "paused", {"paused"}, 2));
    EXPECT_EQ(status("status_rejecting"), statusObject("status_rejecting", "paused", {}, 0));
    EXPECT_EQ(status("no_such_queue"), statusObject("no_such_queue", "not_found", {}, 0));
    EXPECT_EQ(status(" status_idle "), statusObject(" status_idle ", "not_found", {}, 0)); // used untrimmed
    // The answer has to repeat the whole name including its NUL, not just the part a C string
    // would keep.
    EXPECT_EQ(status(withNul("status", "idle")), statusObject(withNul("status", "idle"), "not_found", {}, 0));
    // A lone surrogate cannot be encoded as it stands; it is sent replaced, and simply not found.
    EXPECT_EQ(status(QString(QChar(0xd800))).value("state"), "not_found");
}

TEST_F(PrintingCups, PrintsWithTheLabelSizeAndFollowsTheJob) {
    ASSERT_TRUE(scheduler->addRawQueue("labels"));
    const int sized = print({{"printer", "labels"}, {"widthMm", 100}, {"heightMm", 150}});
    ASSERT_GT(sized, 0);
    // Checked right after the print call answers, without waiting for the job: the temporary label
    // file has to be gone by then, not just when printing ends.
    EXPECT_TRUE(labelFiles().isEmpty()) << labelFiles().join(' ').toStdString();
    const auto job = scheduler->job(sized);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->queue, "labels");
    EXPECT_EQ(job->title, "Nordvane label");
    EXPECT_EQ(job->media, "Custom.100x150mm");
    EXPECT_EQ(waitForJobState(sized, "completed"), "completed");
    // The queue named with the id plays no part in finding the job.
    EXPECT_EQ(jobState(QString::number(sized), "some_other_queue"), "completed");
    // Spaces around a job id are ignored, unlike spaces around a printer name, which make it a
    // different name.
    EXPECT_EQ(jobState(QStringLiteral("  %1 ").arg(sized)), "completed");

    // Fractions reach the media name unrounded, while whole numbers are written without a decimal
    // point, as in 100x150 above.
    const int inches = print({{"printer", "labels"}, {"widthMm", 101.6}, {"heightMm", 152.4}});
    EXPECT_EQ(scheduler->job(inches)->media, "Custom.101.6x152.4mm");
    // Out of range or half given: printed without a size, never clamped.
    for (const QJsonObject& size : {QJsonObject{{"widthMm", 9.9}, {"heightMm", 150}},
                                    QJsonObject{{"widthMm", 100}, {"heightMm", QJsonValue::Null}},
                                    QJsonObject{{"widthMm", 1e308}, {"heightMm", -1e308}}}) {
        // The sizes are const elements of an initializer list, so each is copied before the
        // printer is added.
        QJsonObject args = size;
        args.insert("printer", "labels");
        const int unsized = print(args);
        ASSERT_GT(unsized, 0);
        // The queue may still report a default media of its own, so the check is only that no
        // custom size was sent.
        EXPECT_FALSE(scheduler->job(unsized)->media.startsWith("Custom."))
            << scheduler->job(unsized)->media.toStdString();
    }
    EXPECT_TRUE(labelFiles().isEmpty());
}

TEST_F(PrintingCups, JobOnAFailingQueueReadsFailed) {
    ASSERT_TRUE(scheduler->addFailingQueue("broken"));
    const int id = print({{"printer", "broken"}, {"widthMm", 62}, {"heightMm", 29}});
    ASSERT_GT(id, 0);
    EXPECT_TRUE(labelFiles().isEmpty());
    // Completed is accepted as well so that a job that wrongly succeeds ends the wait at once; the
    // next check then fails on it. An aborted job has to read "failed".
    ASSERT_TRUE(scheduler->waitForJobState(id, {kAborted, kCompleted}));
    EXPECT_EQ(waitForJobState(id, "failed"), "failed");
}

TEST_F(PrintingCups, PrintFailuresNameTheQueueAndLeaveNothingBehind) {
    const auto missing = call("print_pdf", {{"printer", "no_such_queue"}, {"pdf", bytes(kPdf)}});
    EXPECT_TRUE(missing.error().startsWith("no_such_queue: ")) << errorOf(missing).toStdString();
    // The prefix alone would say nothing about the cause, so some text has to follow it.
    EXPECT_GT(missing.error().size(), QString("no_such_queue: ").size());
    // Cut at the NUL, this name would address a queue called "lab". It is refused instead, and the
    // message shows the NUL as a visible \0.
    EXPECT_EQ(call("print_pdf", {{"printer", withNul("lab", "els")}, {"pdf", bytes(kPdf)}}).error(),
              QStringLiteral(R"(invalid name: "lab\0els")"));
    EXPECT_EQ(call("print_pdf", {{"printer", "labels"}, {"pdf", QJsonArray()}}).error(), "empty label PDF");
    EXPECT_TRUE(labelFiles().isEmpty());
}

TEST_F(PrintingCups, JobStateOfOtherUsersAndUnusableIds) {
    ASSERT_TRUE(scheduler->addRawQueue("others"));
    QTemporaryDir dir;
    const QString file = dir.filePath("label.pdf");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kPdf);
    }
    const auto theirs = scheduler->lp("others", file, {}, "someone-else");
    ASSERT_TRUE(theirs);
    // With the job known to have finished, the "unknown" below comes from its belonging to another
    // user and not from asking too early.
    ASSERT_TRUE(scheduler->waitForJobState(*theirs, {kCompleted}));
    EXPECT_EQ(jobState(QString::number(*theirs)), "unknown");
    EXPECT_EQ(jobState("99999"), "unknown");

    // Counted after the two lookups above, which may ask the spooler. Job ids are positive whole
    // numbers, so none of the texts below can name a job.
    const int asked = scheduler->requestCount("Get-Jobs");
    for (const char* id : {"", "   ", "abc", "0", "-4", "1.5"})
        EXPECT_EQ(jobState(id), "unknown") << id;
    EXPECT_EQ(scheduler->requestCount("Get-Jobs"), asked); // answered without asking the spooler
}

// Before a label is printed again its earlier job is cancelled; the answer says what became of it.
TEST_F(PrintingCups, CancelJobLeavesAnEarlierJobUnableToPrint) {
    const auto cancel = [](const QString& jobId) { return call("cancel_job", {{"jobId", jobId}}); };
    ASSERT_TRUE(scheduler->addRawQueue("stopped_q"));
    ASSERT_TRUE(scheduler->disable("stopped_q")); // a stopped queue holds its jobs
    const int held = print({{"printer", "stopped_q"}});
    ASSERT_EQ(jobState(QString::number(held)), "pending");
    const auto cancelled = cancel(QString::number(held));
    ASSERT_TRUE(cancelled.ok()) << errorOf(cancelled).toStdString();
    EXPECT_EQ(cancelled.value().toString(), "cancelled");
    // job_state has no word of its own for a cancelled job; it reads "failed" like an aborted one.
    EXPECT_EQ(jobState(QString::number(held)), "failed");

    ASSERT_TRUE(scheduler->addRawQueue("done_q"));
    const int done = print({{"printer", "done_q"}});
    ASSERT_EQ(waitForJobState(done, "completed"), "completed");
    // Cancelling is repeatable: a job already cancelled, an id nobody knows and a text that is no
    // id all answer "ended" without an error. Only "completed" tells the caller that the earlier
    // label did print.
    const struct {
        QString jobId;
        const char* outcome;
    } cases[] = {
        {QString::number(held), "ended"}, // cancelled before
        {QString::number(done), "completed"},
        {"99999", "ended"},
        {"abc", "ended"},
    };
    for (const auto& c : cases) {
        const auto answer = cancel(c.jobId);
        ASSERT_TRUE(answer.ok()) << c.jobId.toStdString() << ": " << errorOf(answer).toStdString();
        EXPECT_EQ(answer.value().toString(), c.outcome) << c.jobId.toStdString();
    }

    // The queue starts again: the cancelled job stays cancelled.
    ASSERT_TRUE(scheduler->lpadmin({"-p", "stopped_q", "-E"})) << scheduler->lastError().toStdString();
    // That something does not happen cannot be polled for, so the restarted queue gets half a
    // second in which a surviving job could print.
    QTest::qWait(500);
    EXPECT_EQ(jobState(QString::number(held)), "failed");
}

TEST_F(PrintingCups, ResumesADisabledRejectingQueue) {
    ASSERT_TRUE(scheduler->addRawQueue("resume_me"));
    // A successful resume undoes both the disabling and the rejecting, so each round sets them
    // again.
    for (const bool interactive : {true, false}) {
        ASSERT_TRUE(scheduler->disable("resume_me"));
        ASSERT_TRUE(scheduler->reject("resume_me"));
        ASSERT_EQ(status("resume_me").value("state"), "paused");
        const auto resumed = call("resume_printer", {{"printer", "resume_me"}, {"interactive", interactive}});
        if (!interactive && ::getuid() != 0) {
            // Only root on the local scheduler is certain not to be asked for a password.
            EXPECT_EQ(resumed.error(), "resume_me: resume: needs an administrator password");
            // The refused request leaves the queue paused, so the checks for a ready queue do not
            // apply.
            continue;
        }
        ASSERT_TRUE(resumed.ok()) << errorOf(resumed).toStdString();
        EXPECT_TRUE(resumed.value().isNull());
        EXPECT_EQ(status("resume_me"), statusObject("resume_me", "ready", {}, 0))
            << "interactive " << interactive;
    }
}

TEST_F(PrintingCups, RefusedRecoveryRequestsNameTheirStep) {
    // Resuming takes two requests, first resume and then accept jobs. This count, compared after
    // the failure, shows that the second is not sent once the first is refused.
    const int accepts = scheduler->requestCount("CUPS-Accept-Jobs");
    const auto missing = call("resume_printer", {{"printer", "no_such_queue"}, {"interactive", true}});
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().startsWith("no_such_queue: resume: ")) << errorOf(missing).toStdString();
    EXPECT_EQ(scheduler->requestCount("CUPS-Accept-Jobs"), accepts); // the second step is not sent

    ASSERT_TRUE(scheduler->addRawQueue("no_accept"));
    // Only the second step is refused for this queue, so the first one succeeds and the error has
    // to name "accept jobs".
    ASSERT_TRUE(scheduler->refuseAcceptJobs("no_accept"));
    ASSERT_TRUE(scheduler->disable("no_accept"));
    ASSERT_TRUE(scheduler->reject("no_accept"));
    const auto refused = call("resume_printer", {{"printer", "no_accept"}, {"interactive", true}});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().startsWith("no_accept: accept jobs: ")) << errorOf(refused).toStdString();
    // Resumed, but still not accepting jobs.
    EXPECT_EQ(scheduler->printerAttribute("no_accept", "printer-state"), "idle");
    EXPECT_EQ(scheduler->printerAttribute("no_accept", "printer-is-accepting-jobs"), "false");

    const auto policy = call("ensure_error_policy", {{"printer", "no_such_queue"}});
    ASSERT_FALSE(policy.ok());
    EXPECT_TRUE(policy.error().startsWith("no_such_queue: ")) << errorOf(policy).toStdString();
    // For a missing queue the failure comes before the change is attempted, so the message must
    // not blame the step that sets the policy.
    EXPECT_FALSE(policy.error().startsWith("no_such_queue: set error policy"))
        << errorOf(policy).toStdString();
}

TEST_F(PrintingCups, ErrorPolicyBecomesRetryJobOnce) {
    ASSERT_TRUE(scheduler->addRawQueue("policy_q", {"-o", "printer-error-policy=stop-printer"}));
    ASSERT_EQ(scheduler->printerAttribute("policy_q", "printer-error-policy"), "stop-printer");
    const int changes = scheduler->requestCount("CUPS-Add-Modify-Printer");
    const auto set = call("ensure_error_policy", {{"printer", "policy_q"}});
    // An ordinary user is refused here, so everything after this block runs only as root.
    if (::getuid() != 0) {
        EXPECT_EQ(set.error(), "policy_q: set error policy: needs an administrator password");
        return;
    }
    ASSERT_TRUE(set.ok()) << errorOf(set).toStdString();
    EXPECT_TRUE(set.value().isNull());
    EXPECT_EQ(scheduler->printerAttribute("policy_q", "printer-error-policy"), "retry-job");
    // Taken after the first call so that the second can be shown to add no modify request at all.
    const int afterChange = scheduler->requestCount("CUPS-Add-Modify-Printer");
    EXPECT_GT(afterChange, changes);

    EXPECT_TRUE(call("ensure_error_policy", {{"printer", "policy_q"}}).ok());
    EXPECT_EQ(scheduler->requestCount("CUPS-Add-Modify-Printer"), afterChange); // already set: left alone
}

TEST_F(PrintingCups, DefaultDestination) {
    const QJsonValue none = QJsonValue::Null;
    // With no default printer there is no name to echo, so the name is empty. A name of nothing
    // but spaces counts as none given, although spaces around a real name are kept.
    EXPECT_EQ(status(none), statusObject("", "not_found", {}, 0));
    EXPECT_EQ(status("   "), statusObject("", "not_found", {}, 0));
    EXPECT_EQ(call("print_pdf", {{"printer", none}, {"pdf", bytes(kPdf)}}).error(), "no default printer");
    EXPECT_EQ(call("resume_printer", {{"printer", "  "}}).error(), "no default printer");
    // A missing "printer" key is treated like null.
    EXPECT_EQ(call("ensure_error_policy", {}).error(), "no default printer");

    ASSERT_TRUE(scheduler->addRawQueue("the_default", {"-D", "House Printer"}));
    ASSERT_TRUE(scheduler->setDefault("the_default"));
    // The answer carries the default queue's description, not the null that was asked with.
    EXPECT_EQ(status(none), statusObject("House Printer", "ready", {}, 0));
    const int id = print({});
    ASSERT_GT(id, 0);
    EXPECT_EQ(scheduler->job(id)->queue, "the_default");
    // Removing the default queue leaves the scheduler without a default again.
    ASSERT_TRUE(scheduler->removeQueue("the_default"));
}

TEST_F(PrintingCups, ReadsFallBackWhileTheSchedulerIsDown) {
    ASSERT_TRUE(scheduler->addRawQueue("while_down"));
    const int id = print({{"printer", "while_down"}});
    // The job is finished before the scheduler stops, so its state after the restart can be
    // predicted.
    ASSERT_EQ(waitForJobState(id, "completed"), "completed");
    ASSERT_TRUE(scheduler->stop());

    const auto listed = call("list_printers");
    ASSERT_TRUE(listed.ok());
    // Reads answer with something empty instead of an error: no printers, "not_found", "unknown".
    // Printing and cancelling below have to fail, because an empty answer there could pass for
    // success.
    EXPECT_EQ(listed.value(), QJsonArray());
    EXPECT_EQ(status("while_down"), statusObject("while_down", "not_found", {}, 0));
    EXPECT_EQ(jobState(QString::number(id)), "unknown");
    const auto printed = call("print_pdf", {{"printer", "while_down"}, {"pdf", bytes(kPdf)}});
    EXPECT_TRUE(printed.error().startsWith("while_down: ")) << errorOf(printed).toStdString();
    EXPECT_TRUE(labelFiles().isEmpty());
    // Whether the job could still print is unknown: the cancel fails instead of guessing.
    const auto cancelled = call("cancel_job", {{"jobId", QString::number(id)}});
    EXPECT_FALSE(cancelled.ok()) << errorOf(cancelled).toStdString();
    EXPECT_FALSE(cancelled.error().isEmpty());

    // Later tests need the scheduler again. The checks that follow also show that the program
    // reaches it anew without another init, and that the queue and the finished job outlived the
    // stop.
    ASSERT_TRUE(scheduler->start()) << scheduler->lastError().toStdString();
    EXPECT_EQ(status("while_down").value("state"), "ready");
    EXPECT_EQ(jobState(QString::number(id)), "completed");
}

} // namespace
