// Pure steps of the spooler operations, on destinations, jobs and IPP messages built in memory.

#include "printing/cups_deleters.h"
#include "printing/cups_discovery.h"
#include "printing/cups_print.h"
#include "printing/cups_recovery.h"
#include "printing/cups_scheduler_host.h"
#include "printing/cups_text.h"
#include "printing/ipp_request.h"
#include "printing/job_report.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <deque>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace nv::printing;
using namespace nv::printing::cups;

namespace {

using Options = std::initializer_list<std::pair<const char*, const char*>>;

// Destinations as libcups hands them out (options sorted by cupsAddOption, which cupsGetOption's
// search relies on), with storage that stays put while the test runs.
class Dests {
public:
    // Builds the destination from copies of the strings and returns itself for chaining. The count
    // and the data pointer are read only after the last option is added, because cupsAddOption may
    // move the array as it grows. Adding may also move m_dests, so a span from all() holds only
    // until the next add().
    Dests& add(const char* name, Options options = {}, const char* instance = nullptr) {
        auto& list = m_options.emplace_back();
        for (const auto& [key, value] : options)
            list.add(key, value);
        m_dests.push_back(cups_dest_t{text(name), text(instance), 0, list.count(), list.data()});
        return *this;
    }
    std::span<const cups_dest_t> all() const { return m_dests; }
    const cups_dest_t& operator[](std::size_t i) const { return m_dests[i]; }

private:
    // Null stays null, so a test can build a destination without a name or an instance.
    char* text(const char* value) { return value ? m_text.emplace_back(value).data() : nullptr; }
    // A deque leaves existing elements in place when it grows at the end. In a vector, short
    // strings would move together with their characters and the pointers stored in m_dests would
    // dangle.
    std::deque<std::string> m_text;
    std::deque<ScopedOptions> m_options;
    std::vector<cups_dest_t> m_dests;
};

QStringList ids(const QList<PrinterInfoDto>& entries) {
    QStringList out;
    for (const auto& e : entries)
        out << e.id;
    return out;
}

QStringList names(const QList<PrinterInfoDto>& entries) {
    QStringList out;
    for (const auto& e : entries)
        out << e.name;
    return out;
}

// Runs both steps: printerEntries turns destinations into entries, and printerList sorts them and
// drops duplicates.
QList<PrinterInfoDto> listed(const Dests& dests) {
    return printerList(printerEntries(dests.all()));
}

// Without a printer-info option the display name is the queue name with underscores turned into
// spaces. Plain byte order would put "Shipping Labels" before "front desk", as capitals come first
// in ASCII.
TEST(PrintingCups, ListsQueuesByDisplayNameIgnoringCase) {
    Dests dests;
    dests.add("Shipping_Labels").add("front_desk").add("Alpha");
    EXPECT_EQ(names(listed(dests)), QStringList({"Alpha", "front desk", "Shipping Labels"}));
    EXPECT_EQ(ids(listed(dests)), QStringList({"Alpha", "front_desk", "Shipping_Labels"}));
}

// A destination is dropped when its printer-type is a valid number with the bit 16777216 set.
// 16781316 is 16777216 + 4100 and has that bit; 4 has not. Text that is no unsigned 32-bit number
// leaves the queue in the list. "too_big" is 4294967296 + 16777216, so cutting it to 32 bits would
// wrongly set the bit, and so would wrapping the negative value. The nameless destination is gone
// as well, and "queue" appears once despite its second entry with an instance.
TEST(PrintingCups, ListFiltersDestinations) {
    Dests dests;
    dests.add("discovered", {{"printer-type", "16777216"}})
        .add("discovered_plus", {{"printer-type", " +16781316 "}})
        .add("plus_four", {{"printer-type", "+4"}})
        .add("not_a_number", {{"printer-type", "network"}})
        .add("negative", {{"printer-type", "-16777216"}})
        .add("too_big", {{"printer-type", "4311744512"}})
        .add("queue")
        .add("queue", {}, "instance")
        .add(nullptr);
    EXPECT_EQ(ids(listed(dests)), QStringList({"negative", "not_a_number", "plus_four", "queue", "too_big"}));
}

// Surrounding blanks are trimmed, and a blank or empty description falls back to the queue name. A
// byte that is not valid UTF-8 becomes U+FFFD instead of spoiling the whole name.
TEST(PrintingCups, DisplayNames) {
    Dests dests;
    dests.add("a_q", {{"printer-info", "  Front Desk  "}})
        .add("b_q", {{"printer-info", " \t "}})
        .add("c_q", {{"printer-info", "Bad \xff byte"}})
        .add("d_q", {{"printer-info", ""}});
    // Taken before printerList, so the entries are still in the order they were added.
    const auto entries = printerEntries(dests.all());
    EXPECT_EQ(names(entries), QStringList({"Front Desk", "b q", QStringLiteral("Bad \uFFFD byte"), "d q"}));
}

TEST(PrintingCups, ListOrderingAndDuplicates) {
    // "beta" and "Beta" tie when case is ignored, so the queue names decide and "B2" comes before
    // "c". The two "Label" entries end up as "a", "b" for the same reason. Eight entries go in and
    // seven come out, as "dup" is given twice.
    const QList<PrinterInfoDto> entries = {
        {"b", "Label"},    {"a", "Label"},      {"dup", "First"}, {"zeta", "Zeta"},
        {"dup", "Second"}, {"e", "\u00c9mile"}, {"c", "beta"},    {"B2", "Beta"},
    };
    const auto list = printerList(entries);
    // Equal display names fall back to the queue name; UTF-8 bytes put "é" after "z".
    EXPECT_EQ(ids(list), QStringList({"B2", "c", "dup", "a", "b", "zeta", "e"}));
    // The first of the duplicates in the given order stays.
    EXPECT_EQ(list[2].name, "First");
}

// Covers how state, accepting flag and reasons combine. State 3 alone means ready, but a queue
// that accepts no jobs counts as paused. The flag is trimmed yet matched by case, so "FALSE" does
// not pause the queue. When the state is no number, an offline reason still yields offline; with
// neither, the state is unknown.
TEST(PrintingCups, StatusOfADestination) {
    Dests dests;
    dests.add("Front_Desk", {{"printer-state", " 4 "}, {"printer-state-reasons", "none"}})
        .add("Front_Desk", {{"printer-state", "3"}, {"printer-is-accepting-jobs", " false "}})
        .add("Front_Desk",
             {{"printer-state", "3"}, {"printer-is-accepting-jobs", "FALSE"}, {"printer-info", " Desk "}})
        .add("Front_Desk",
             {{"printer-state", "three"}, {"printer-state-reasons", "toner-low-warning,offline-report"}})
        .add("Front_Desk", {{"printer-info", "   "}});
    const auto s0 = statusOf(dests[0], 2);
    // The blanks around 4 are ignored, the reason "none" becomes an empty list, and the queue
    // length 2 is passed through from the caller.
    EXPECT_EQ(s0.toJson(), PrinterStatusDto::make("Front_Desk", PrinterState::Printing, {}, 2).toJson());
    EXPECT_EQ(statusOf(dests[1], 0).state, "paused");
    const auto s2 = statusOf(dests[2], 0);
    EXPECT_EQ(s2.state, "ready");
    EXPECT_EQ(s2.name, " Desk "); // stored as given, unlike the list's display name
    const auto s3 = statusOf(dests[3], 0);
    EXPECT_EQ(s3.state, "offline");
    EXPECT_EQ(s3.reasons, QStringList({"toner-low-warning", "offline-report"}));
    const auto s4 = statusOf(dests[4], 0);
    EXPECT_EQ(s4.state, "unknown");
    // A blank description falls back to the raw queue name; the underscore stays, unlike in the
    // list.
    EXPECT_EQ(s4.name, "Front_Desk");
}

TEST(PrintingCups, MillimetresAndMedia) {
    // Trailing zeros are dropped only after a decimal point: 100 must not shrink to "1" nor 10 to
    // "1". Rounding comes before that, so 29.999 ends as "30" and not as "30.00".
    const std::pair<double, const char*> lengths[] = {
        {100, "100"}, {62.5, "62.5"},   {101.6, "101.6"}, {29.999, "30"}, {10, "10"},
        {200, "200"}, {152.4, "152.4"}, {0.5, "0.5"},     {12.3, "12.3"},
    };
    for (const auto& [mm, text] : lengths)
        EXPECT_EQ(fmtMm(mm), text) << mm;
    EXPECT_EQ(mediaValue({100, 150}), "Custom.100x150mm");
    EXPECT_EQ(mediaValue({101.6, 152.4}), "Custom.101.6x152.4mm");
    EXPECT_EQ(mediaValue({62, 29}), "Custom.62x29mm");
}

// Letters, digits and "-", ".", "_", "~" stay as they are; other characters are encoded as their
// UTF-8 bytes, so one accented capital E gives two escapes, %C3%89. A slash or question mark in a
// queue name therefore cannot change the path of the URI. NUL is encoded too, and an empty name
// leaves just the prefix.
TEST(PrintingCups, PrinterUriIsPercentEncodedByteByByte) {
    const std::pair<QString, QByteArray> cases[] = {
        {"Label Printer", "ipp://localhost/printers/Label%20Printer"},
        {"a-b.c_d~e09AZ", "ipp://localhost/printers/a-b.c_d~e09AZ"},
        {"a/b?c#%+", "ipp://localhost/printers/a%2Fb%3Fc%23%25%2B"},
        {QStringLiteral("\u00c9tiquette"), "ipp://localhost/printers/%C3%89tiquette"},
        {QString(QChar(u'\0')), "ipp://localhost/printers/%00"},
        {"", "ipp://localhost/printers/"},
    };
    for (const auto& [queue, uri] : cases)
        EXPECT_EQ(printerUri(queue), uri) << queue.toStdString();
}

// An id is a positive decimal number that fits a signed 32-bit integer, with blanks around it and
// one leading plus allowed. 2147483647 is the last value accepted; one more gives no id instead of
// wrapping to a negative one.
TEST(PrintingCups, JobIds) {
    const std::pair<QString, std::optional<int>> cases[] = {
        {"42", 42},
        {" 42 ", 42},
        {"\t7\n", 7},
        {"+42", 42},
        {"2147483647", 2147483647},
        {"0", std::nullopt},
        {"-3", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"4 2", std::nullopt},
        {"42.0", std::nullopt},
        {"+-1", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {QStringLiteral("\u0664\u0662"), std::nullopt}, // Arabic-Indic digits are not decimal here
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(parseJobId(text), id) << text.toStdString();
}

// Both limits are tested from each side. The lowest signed value is the delicate one: its
// magnitude, 2147483648, does not fit a qint32, so it cannot be parsed as a positive qint32 and
// then negated. The unsigned parser takes a plus but refuses a minus, and a sign without digits is
// no number for either.
TEST(PrintingCups, AttributeNumbers) {
    EXPECT_EQ(parseInt32(u" -5 "), -5);
    EXPECT_EQ(parseInt32(u"-2147483648"), std::numeric_limits<qint32>::min());
    EXPECT_EQ(parseInt32(u"-2147483649"), std::nullopt);
    EXPECT_EQ(parseInt32(u"-"), std::nullopt);
    EXPECT_EQ(parseUint32(u"+4294967295"), 4294967295u);
    EXPECT_EQ(parseUint32(u"4294967296"), std::nullopt);
    EXPECT_EQ(parseUint32(u"-1"), std::nullopt);
    EXPECT_EQ(parseUint32(u"+"), std::nullopt);
}

// Several IPP states share one result: held (4) and stopped (6) jobs can still go on, so they
// count as pending, while canceled (7) and aborted (8) jobs both count as failed. Numbers outside
// 3 to 9 give Unknown.
TEST(PrintingCups, JobStates) {
    const std::pair<int, JobState> cases[] = {
        {3, JobState::Pending},   {4, JobState::Pending}, {6, JobState::Pending},  {5, JobState::Printing},
        {9, JobState::Completed}, {7, JobState::Failed},  {8, JobState::Failed},   {2, JobState::Unknown},
        {10, JobState::Unknown},  {0, JobState::Unknown}, {-1, JobState::Unknown},
    };
    for (const auto& [ipp, state] : cases)
        EXPECT_EQ(jobStateFromIpp(ipp), state) << ipp;
}

// Covers text in both directions and the quoted form used in error messages. Control characters
// without a short escape are written as their hex code in braces, while printable letters beyond
// ASCII stay readable.
TEST(PrintingCups, TextForLibcups) {
    EXPECT_EQ(fromCups(nullptr), QString());
    EXPECT_EQ(fromCups("Caf\xc3\xa9 \xff"), QStringLiteral("Caf\u00e9 \uFFFD"));
    EXPECT_EQ(quoted(QStringLiteral("a\"b\\c\td\ne\rf")), QStringLiteral(R"("a\"b\\c\td\ne\rf")"));
    // Escapes are not decoded inside a raw literal, so the accented letter is appended as a QChar.
    EXPECT_EQ(quoted(QString::fromUtf16(u"x\u001by\u00e9")),
              QStringLiteral(R"("x\u{1b}y)") + QChar(0xe9) + u'"');
    // A C string ends at the first NUL, so libcups would see just "Front", possibly the name of
    // another queue. toCups refuses the name instead of cutting it short.
    const QString withNul = QStringLiteral("Front") + QChar(u'\0') + QStringLiteral("Desk");
    const auto refused = toCups(withNul);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), QStringLiteral(R"(invalid name: "Front\0Desk")"));
    EXPECT_EQ(toCups(QStringLiteral("\u00e9")).value(), QByteArray("\xc3\xa9"));
}

TEST(PrintingCups, ErrorPolicyInAResponse) {
    // Builds a printer response with the policy under the given tag, or without the attribute when
    // value is null.
    const auto policyOf = [](ipp_tag_t tag, const char* value) {
        // Freed when the lambda returns, so the returned policy must not point into the message.
        const ScopedIpp response(ippNew());
        ippAddString(response.get(), IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr,
                     "utf-8");
        if (value)
            ippAddString(response.get(), IPP_TAG_PRINTER, tag, "printer-error-policy", nullptr, value);
        return errorPolicyOf(response.get());
    };
    // The policy is accepted as a name and as a keyword. A response without the attribute and a
    // null response both give no value, not an empty string.
    EXPECT_EQ(policyOf(IPP_TAG_NAME, "retry-job"), QString("retry-job"));
    EXPECT_EQ(policyOf(IPP_TAG_KEYWORD, "stop-printer"), QString("stop-printer"));
    EXPECT_EQ(policyOf(IPP_TAG_NAME, nullptr), std::nullopt);
    EXPECT_EQ(errorPolicyOf(nullptr), std::nullopt);
}

// IPP attributes are added as C strings, so a NUL would silently shorten them. Both the value and
// the attribute name are checked, and the error quotes the offending text. The request is only
// built here, not sent.
TEST(PrintingCups, RequestAttributesRefuseNulBytes) {
    auto request = IppRequest::create(IPP_OP_RESUME_PRINTER, QStringLiteral("Label Printer"));
    ASSERT_TRUE(request.ok()) << request.error().toStdString();
    const QString withNul = QStringLiteral("a") + QChar(u'\0');
    EXPECT_EQ(
        request.value().add(IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", withNul).error(),
        QStringLiteral(R"(invalid name: "a\0")"));
    EXPECT_EQ(request.value().add(IPP_TAG_OPERATION, IPP_TAG_KEYWORD, withNul, "x").error(),
              QStringLiteral(R"(invalid name: "a\0")"));
}

// Resuming a printer and accepting jobs need the operator right, changing a printer the admin
// right. Reading attributes needs none, which is shown by a null pointer and not by an empty
// string.
TEST(PrintingCups, AdminRights) {
    EXPECT_STREQ(adminRight(IPP_OP_RESUME_PRINTER), "system.print.operator");
    EXPECT_STREQ(adminRight(IPP_OP_CUPS_ACCEPT_JOBS), "system.print.operator");
    EXPECT_STREQ(adminRight(IPP_OP_CUPS_ADD_MODIFY_PRINTER), "system.print.admin");
    EXPECT_EQ(adminRight(IPP_OP_GET_PRINTER_ATTRIBUTES), nullptr);
    const ipp_op_t unknown[] = {IPP_OP_RESUME_PRINTER, IPP_OP_PAUSE_PRINTER};
    EXPECT_FALSE(adminOpsWithoutPrompt(unknown));
}

TEST(PrintingCups, LocalSchedulers) {
    const std::pair<const char*, bool> cases[] = {
        {"/run/cups/cups.sock", true}, {"localhost", true},  {"LocalHost", true},
        {"127.0.0.1", true},           {"::1", true},        {"[::1]", true},
        {"printserver", false},        {"127.0.0.2", false}, {"localhost.example.com", false},
        {"10.0.0.5", false},           {"", false},          {nullptr, false},
    };
    for (const auto& [server, local] : cases)
        EXPECT_EQ(isLocalScheduler(server), local) << (server ? server : "<null>");
}

// File names are made of the process id and a counter. A name already taken is skipped and its
// file left untouched, so a leftover from an earlier process with the same id does no harm.
TEST(PrintingCups, TempPdfSkipsExistingNamesAndCleansUp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto name = [](std::uint64_t seq) {
        return QStringLiteral("nordvane-label-%1-%2.pdf").arg(::getpid()).arg(seq);
    };
    // Reads the counter without advancing it, so the test can occupy exactly the name that the
    // next write would try first. This needs no other TempPdf to be written in this process in the
    // meantime.
    const std::uint64_t next = TEMP_SEQ.load();
    QFile leftover(dir.filePath(name(next)));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("old");
    leftover.close();
    {
        // The number next is taken by the leftover, so the first file gets next + 1 and the second
        // next + 2.
        auto first = TempPdf::write(dir.path().toStdString(), "%PDF-1");
        ASSERT_TRUE(first.ok()) << first.error().toStdString();
        EXPECT_EQ(QString::fromStdString(first.value().path().filename()), name(next + 1));
        auto second = TempPdf::write(dir.path().toStdString(), "%PDF-2");
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(QString::fromStdString(second.value().path().filename()), name(next + 2));

        QFile written(QString::fromStdString(first.value().path()));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), "%PDF-1");
        struct stat info {};
        ASSERT_EQ(::stat(first.value().path().c_str(), &info), 0);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must
        // be clear too.
        EXPECT_EQ(info.st_mode & 07777, 0600u); // a customer's address: owner only
    }
    // Leaving the block destroyed both TempPdf objects and with them their files; only the
    // leftover remains.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({name(next)}));
    QFile kept(dir.filePath(name(next)));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old");

    // A missing folder is not created: the write fails, and the error starts with the step it came
    // from.
    const auto missing = TempPdf::write(dir.filePath("no/such/folder").toStdString(), "%PDF");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().startsWith("temp: ")) << missing.error().toStdString();
}

} // namespace

namespace {

// A Get-Job-Attributes response as the scheduler sends it: a job group with the given values.
ScopedIpp jobAttributes(int state, std::vector<const char*> jobReasons,
                        std::vector<const char*> printerReasons, const char* message = nullptr) {
    ScopedIpp response(ippNew());
    // Ends the group before it, so that the attributes below form a job group of their own.
    ippAddSeparator(response.get());
    ippAddInteger(response.get(), IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", state);
    // ippAddStrings needs at least one value and adds nothing for an empty list. A case with {}
    // therefore tests a missing attribute, which differs from one that says "none".
    ippAddStrings(response.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons",
                  static_cast<int>(jobReasons.size()), nullptr, jobReasons.data());
    ippAddStrings(response.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-printer-state-reasons",
                  static_cast<int>(printerReasons.size()), nullptr, printerReasons.data());
    if (message)
        ippAddString(response.get(), IPP_TAG_JOB, IPP_TAG_TEXT, "job-printer-state-message", nullptr,
                     message);
    ippAddString(response.get(), IPP_TAG_JOB, IPP_TAG_NAME, "job-originating-user-name", nullptr, "anna");
    ippAddString(response.get(), IPP_TAG_JOB, IPP_TAG_URI, "job-printer-uri", nullptr,
                 "ipp://localhost/printers/labels");
    return response;
}

// The answer about the printer itself, kept apart from the job's response because a fault may be
// reported in just one of the two.
ScopedIpp printerAttributes(std::vector<const char*> reasons) {
    ScopedIpp response(ippNew());
    ippAddStrings(response.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                  static_cast<int>(reasons.size()), nullptr, reasons.data());
    return response;
}

} // namespace

// Checks each field against its attribute. "none" is removed even when it stands beside a real
// reason, so the lists hold only actual reasons. Null responses give an empty report instead of a
// crash.
TEST(JobReport, ReadsTheJobAndItsPrinterFromTheResponses) {
    const ScopedIpp job = jobAttributes(IPP_JSTATE_COMPLETED, {"job-completed-successfully"},
                                        {"media-empty-error", "none"}, "Out of paper");
    const ScopedIpp printer = printerAttributes({"none"});
    const JobReport report = jobReportOf(job.get(), printer.get());
    EXPECT_EQ(report.state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(report.owner, "anna");
    EXPECT_EQ(report.printerUri, "ipp://localhost/printers/labels");
    EXPECT_EQ(report.jobReasons, QStringList{"job-completed-successfully"});
    EXPECT_EQ(report.jobPrinterReasons, QStringList{"media-empty-error"});
    EXPECT_EQ(report.jobPrinterMessage, "Out of paper");
    EXPECT_EQ(report.printerReasons, QStringList());
    EXPECT_EQ(jobReportOf(nullptr, nullptr), JobReport{});
}

// Reasons matter only once the job has completed: a job still printing or aborted keeps its own
// result even with "media-empty-error" present. For a completed job, a printer fault from either
// response gives Held, and this is decided before the job's own errors or warnings, which give
// Failed. "errors and a jam" has both and ends as Held.
TEST(JobReport, ALabelIsPrintedOnlyWhenTheJobCompletedAndNoPrinterReasonSaysOtherwise) {
    struct Case {
        const char* name;
        int state;
        std::vector<const char*> jobReasons;
        std::vector<const char*> jobPrinterReasons;
        std::vector<const char*> printerReasons;
        JobState expected;
    };
    // Matching goes by more than the suffix. "media-needed" counts without one, and an open door
    // or empty ink counts even as a warning, while "media-low-warning" does not. An unfamiliar
    // reason ending in "-error" counts as a fault, but "timed-out-error" is exempt because it
    // concerns the connection and not the label.
    const Case cases[] = {
        {"clean",
         IPP_JSTATE_COMPLETED,
         {"job-completed-successfully"},
         {"none"},
         {"none"},
         JobState::Completed},
        // The scheduler in Debian 12 ends a good job so.
        {"stop point",
         IPP_JSTATE_COMPLETED,
         {"processing-to-stop-point"},
         {"none"},
         {"none"},
         JobState::Completed},
        {"out of labels",
         IPP_JSTATE_COMPLETED,
         {"job-completed-successfully"},
         {"media-empty-error"},
         {"none"},
         JobState::Held},
        {"out of labels, printer only",
         IPP_JSTATE_COMPLETED,
         {"processing-to-stop-point"},
         {"none"},
         {"media-empty-error"},
         JobState::Held},
        {"media needed, no suffix", IPP_JSTATE_COMPLETED, {}, {"media-needed"}, {}, JobState::Held},
        {"jam", IPP_JSTATE_COMPLETED, {}, {"media-jam-error"}, {}, JobState::Held},
        {"cover open", IPP_JSTATE_COMPLETED, {}, {"cover-open-error"}, {}, JobState::Held},
        {"door open warning", IPP_JSTATE_COMPLETED, {}, {}, {"door-open-warning"}, JobState::Held},
        {"ink out", IPP_JSTATE_COMPLETED, {}, {"marker-supply-empty-warning"}, {}, JobState::Held},
        {"other error", IPP_JSTATE_COMPLETED, {}, {"com.vendor-head-error"}, {}, JobState::Held},
        {"offline error is no label fault",
         IPP_JSTATE_COMPLETED,
         {},
         {"offline-report", "timed-out-error"},
         {},
         JobState::Completed},
        {"low media is no fault", IPP_JSTATE_COMPLETED, {}, {"media-low-warning"}, {}, JobState::Completed},
        {"completed with errors",
         IPP_JSTATE_COMPLETED,
         {"job-completed-with-errors"},
         {},
         {},
         JobState::Failed},
        {"completed with warnings",
         IPP_JSTATE_COMPLETED,
         {"job-completed-with-warnings"},
         {},
         {},
         JobState::Failed},
        {"errors and a jam",
         IPP_JSTATE_COMPLETED,
         {"job-completed-with-errors"},
         {"media-jam-error"},
         {},
         JobState::Held},
        {"still printing", IPP_JSTATE_PROCESSING, {}, {"media-empty-error"}, {}, JobState::Printing},
        {"aborted", IPP_JSTATE_ABORTED, {}, {"media-empty-error"}, {}, JobState::Failed},
        {"pending", IPP_JSTATE_PENDING, {}, {}, {}, JobState::Pending},
    };
    // Each case goes through real IPP messages and jobReportOf before judge, so reading the
    // attributes and weighing them are tested together.
    for (const Case& c : cases) {
        const ScopedIpp job = jobAttributes(c.state, c.jobReasons, c.jobPrinterReasons);
        const ScopedIpp printer = printerAttributes(c.printerReasons);
        EXPECT_EQ(judge(jobReportOf(job.get(), printer.get())), c.expected) << c.name;
    }
}
