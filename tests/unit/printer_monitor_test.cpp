/*
 * Drives the printer monitor on a virtual clock, against a fake that plays both the print queue
 * and the cloud. A test sets the fake's fields, starts the monitor and advances the clock; the
 * monitor calls back through the hooks from deps(), and the fake logs what it was asked to do for
 * the assertions. The expected times rest on a status tick every 15 seconds and on a report that
 * goes out on a change or a minute after the last one. Because time is virtual, report times can
 * be compared to the exact millisecond.
 */
#include "labels/printer_monitor.h"

#include "async/clock.h"
#include "engine/errors.h"

#include "coro.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <vector>

using nv::engine::PrinterState;
using nv::engine::PrinterStatus;
using nv::labels::PrinterMonitor;
using nv::labels::PrinterView;
using nv::test::VirtualClock;

namespace {

// The printing backend and the cloud as the monitor sees them, with every call recorded.
class FakePrinterSide {
public:
    explicit FakePrinterSide(VirtualClock& clock)
        : m_clock(clock) {}

    // The hooks capture this, so the fake must stay at its address and outlive the monitor that
    // holds them. They read the fields when called, which lets a test change the printer or an
    // error between two ticks; autoResume is fixed here.
    nv::labels::PrinterMonitorDeps deps(bool autoResume) {
        nv::labels::PrinterMonitorDeps d;
        d.printerName = [this] { return printerName; };
        d.autoResume = autoResume;
        d.status = [this] { return queryStatus(); };
        d.ensureErrorPolicy = [this] { return setPolicy(); };
        d.resumePrinter = [this](bool interactive) { return resumeQueue(interactive); };
        d.report = [this](std::optional<PrinterStatus> s) { return report(std::move(s)); };
        d.onChange = [this](const PrinterView& view) { views.push_back(view); };
        return d;
    }

    // Offsets from the start of the test of every report sent.
    std::vector<qint64> reportTimes() const {
        std::vector<qint64> times;
        for (const Report& r : reports)
            times.push_back(r.at - VirtualClock::kStart);
        return times;
    }

    // What the printer and the cloud do.
    std::optional<QString> printerName;
    PrinterStatus status{QStringLiteral("Labels"), PrinterState::Ready, {}, 0};
    // While this is set, a query is counted and then throws with this text; unset means success.
    // The other error fields work the same way for their calls.
    std::optional<QString> statusError;
    PrinterState stateAfterResume = PrinterState::Ready;
    std::optional<QString> resumeError;
    std::optional<QString> policyError;
    bool cloudSaysPrints = true;
    std::optional<QString> reportError;
    // Zero lets a report finish without suspending; a positive delay keeps it under way until the
    // clock has advanced that far.
    qint64 reportDelayMs = 0;

    // What the monitor did.
    int statusCalls = 0;
    QStringList policyFor;
    std::vector<bool> resumes;
    struct Report {
        qint64 at;
        QJsonValue printer;
    };
    std::vector<Report> reports;
    std::vector<PrinterView> views;

private:
    QCoro::Task<PrinterStatus> queryStatus() {
        ++statusCalls;
        if (statusError)
            throw nv::engine::Error(*statusError);
        co_return PrinterStatus(status); // a copy: QCoro moves from a returned lvalue
    }
    // The printer is logged before the call can fail, so a refused request shows up too. No chosen
    // printer is logged as a null string, which still makes one entry in the list.
    QCoro::Task<void> setPolicy() {
        policyFor << printerName.value_or(QString());
        if (policyError)
            throw nv::engine::Error(*policyError);
        // Makes this a coroutine although it awaits nothing, so the exception above is held in the
        // task and reaches whoever awaits it.
        co_return;
    }
    // A successful resume writes stateAfterResume into status, so the next query sees its effect;
    // after a failure the old state stays.
    QCoro::Task<void> resumeQueue(bool interactive) {
        resumes.push_back(interactive);
        if (resumeError)
            throw nv::engine::Error(*resumeError);
        status.state = stateAfterResume;
        co_return;
    }
    QCoro::Task<nv::labels::StatusReportAnswer> report(std::optional<PrinterStatus> s) {
        // Logged before any delay, so reportTimes() gives the moment of sending, not of the
        // answer.
        reports.push_back({m_clock.now(), nv::labels::toJson(s)});
        const bool answer = cloudSaysPrints; // what the cloud thought when the report arrived
        if (reportDelayMs > 0)
            co_await nv::async::delay(m_clock, reportDelayMs);
        if (reportError)
            throw nv::engine::Error(*reportError);
        co_return nv::labels::StatusReportAnswer{answer};
    }

    VirtualClock& m_clock;
};

class PrinterMonitorTest : public ::testing::Test {
protected:
    PrinterMonitor& monitor(bool autoResume) {
        m_monitor = std::make_unique<PrinterMonitor>(fake.deps(autoResume), clock);
        return *m_monitor;
    }

    // The order of these members matters: fake keeps a reference to clock, so clock has to be
    // built first.
    VirtualClock clock;
    FakePrinterSide fake{clock};

private:
    // Declared last and so destroyed first, while the clock and the fake behind its hooks still
    // exist.
    std::unique_ptr<PrinterMonitor> m_monitor;
};

TEST_F(PrinterMonitorTest, UnassignedComputerOnlyReportsUntilAnAnswerSwitchesPrintingOn) {
    fake.cloudSaysPrints = false;
    monitor(false).start();
    EXPECT_EQ(fake.statusCalls, 1); // not known yet at the first tick
    clock.advance(150000);
    EXPECT_EQ(fake.statusCalls, 1);
    // At once with the status, then with no printer (a change), then once a minute.
    EXPECT_EQ(fake.reportTimes(), (std::vector<qint64>{0, 15000, 75000, 135000}));
    // Starts at 1 because the first report left before the cloud had answered and so still carried
    // the real status.
    for (std::size_t i = 1; i < fake.reports.size(); ++i)
        EXPECT_TRUE(fake.reports[i].printer.isNull());
    for (const PrinterView& view : fake.views)
        EXPECT_FALSE(view.visible);

    fake.cloudSaysPrints = true;
    // 150000 + 45000 = 195000, which is one minute after the last report at 135000. That report
    // brings the answer that switches printing on.
    clock.advance(45000); // to the next due report
    EXPECT_EQ(fake.statusCalls, 2);
    EXPECT_EQ(fake.reportTimes().back(), 195000); // the fresh tick ran at the same moment
    EXPECT_EQ(fake.reports.back().printer.toObject().value(u"state"), QStringLiteral("ready"));
    ASSERT_FALSE(fake.views.empty());
    EXPECT_TRUE(fake.views.back().visible);
    EXPECT_EQ(fake.views.back().status, fake.status);
}

TEST_F(PrinterMonitorTest, AutoResumeOnceThenOfferTheButton) {
    fake.status.state = PrinterState::Paused;
    fake.stateAfterResume = PrinterState::Paused; // the queue pauses again at once
    PrinterMonitor& m = monitor(true);
    m.start();
    // One attempt, made without user interaction; it leaves the queue paused, so the button is
    // offered next.
    EXPECT_EQ(fake.resumes, std::vector<bool>{false});
    ASSERT_FALSE(fake.views.empty());
    EXPECT_TRUE(fake.views.back().visible);
    EXPECT_TRUE(fake.views.back().resumeOffered);
    EXPECT_EQ(fake.reports.front().printer.toObject().value(u"state"), QStringLiteral("paused"));

    clock.advance(45000); // the same pause is handled once
    EXPECT_EQ(fake.resumes, std::vector<bool>{false});

    fake.stateAfterResume = PrinterState::Ready;
    // Marks where the views caused by resume() begin: the first of them must show the resume in
    // progress, the last its outcome.
    const std::size_t before = fake.views.size();
    nv::test::runTask(m.resume());
    EXPECT_EQ(fake.resumes, (std::vector<bool>{false, true}));
    ASSERT_GT(fake.views.size(), before);
    EXPECT_TRUE(fake.views[before].resuming);
    const PrinterView& after = fake.views.back();
    EXPECT_FALSE(after.resuming);
    EXPECT_FALSE(after.resumeOffered);
    EXPECT_FALSE(after.resumeFailed);
    EXPECT_EQ(after.status->state, PrinterState::Ready);
    EXPECT_EQ(fake.reports.back().printer.toObject().value(u"state"), QStringLiteral("ready"));

    // A later pause is a new one.
    fake.status.state = PrinterState::Paused;
    // stateAfterResume is still Ready, so this automatic attempt succeeds and no button is needed.
    clock.advance(15000);
    EXPECT_EQ(fake.resumes, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(fake.views.back().resumeOffered);
}

TEST_F(PrinterMonitorTest, WithoutAutoResumeTheOfferComesAtOnceAndAFailedResumeShows) {
    fake.status.state = PrinterState::Paused;
    PrinterMonitor& m = monitor(false);
    m.start();
    EXPECT_TRUE(fake.resumes.empty());
    ASSERT_FALSE(fake.views.empty());
    EXPECT_TRUE(fake.views.back().resumeOffered);
    EXPECT_FALSE(fake.views.back().resumeFailed);

    fake.resumeError = QStringLiteral("Labels: resume: Forbidden");
    nv::test::runTask(m.resume());
    EXPECT_EQ(fake.resumes, std::vector<bool>{true});
    EXPECT_TRUE(fake.views.back().resumeOffered);
    EXPECT_TRUE(fake.views.back().resumeFailed);
    EXPECT_FALSE(fake.views.back().resuming);

    clock.advance(120000);
    EXPECT_EQ(fake.resumes, std::vector<bool>{true}); // never by itself
}

TEST_F(PrinterMonitorTest, ErrorPolicyRequestedOncePerPrinter) {
    monitor(false).start();
    clock.advance(45000);
    // A list holding one empty name, not an empty list: four ticks from 0 to 45000 made a single
    // request for the unnamed printer.
    EXPECT_EQ(fake.policyFor, QStringList{QString()});

    fake.printerName = QStringLiteral("Zebra");
    clock.advance(15000);
    EXPECT_EQ(fake.policyFor, (QStringList{QString(), QStringLiteral("Zebra")}));

    fake.printerName = QStringLiteral("Brother");
    fake.policyError = QStringLiteral("Brother: set error policy: Forbidden");
    clock.advance(60000); // a failed request is not repeated for that printer
    EXPECT_EQ(fake.policyFor, (QStringList{QString(), QStringLiteral("Zebra"), QStringLiteral("Brother")}));
}

TEST_F(PrinterMonitorTest, NoPolicyForMissingOrUnreadablePrinters) {
    struct Case {
        const char* name;
        PrinterState state;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"not found", PrinterState::NotFound, std::nullopt},
        {"unknown", PrinterState::Unknown, std::nullopt},
        {"query failed", PrinterState::Ready, QStringLiteral("printer_status: the print worker hung")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own clock, fake and monitor, so nothing remembered from one printer
        // can hide a request in the next.
        VirtualClock caseClock;
        FakePrinterSide side(caseClock);
        side.status.state = c.state;
        side.statusError = c.error;
        PrinterMonitor m(side.deps(true), caseClock);
        m.start();
        caseClock.advance(60000);
        EXPECT_TRUE(side.policyFor.isEmpty());
        ASSERT_FALSE(side.views.empty());
        EXPECT_TRUE(side.views.back().visible);
        if (c.error) {
            // The failure is shown and reported as an unknown state with the error as its reason.
            const QJsonObject reported = side.reports.front().printer.toObject();
            EXPECT_EQ(reported.value(u"state"), QStringLiteral("unknown"));
            EXPECT_EQ(reported.value(u"reasons").toArray(), QJsonArray{*c.error});
        }
    }
}

TEST_F(PrinterMonitorTest, ViewPublishedOnlyWhenItChanges) {
    monitor(false).start();
    clock.advance(60000);
    // Five ticks, from 0 to 60000, saw the same status, so only the first one published a view.
    EXPECT_EQ(fake.views.size(), 1u);
    fake.status.queued = 3;
    clock.advance(15000);
    EXPECT_EQ(fake.views.size(), 2u);
    EXPECT_EQ(fake.views.back().status->queued, 3u);
}

TEST_F(PrinterMonitorTest, QueueLengthAloneIsNoReasonToReportWhileLabelsAreNotPrintedHere) {
    fake.reportError = QStringLiteral("network: Connection refused"); // label printing stays unknown
    monitor(false).start();
    // The ticks at 15000, 30000 and 45000 each see a longer queue, yet none of them sends a
    // report; the next one is the regular report at 60000.
    for (quint32 queued = 1; queued <= 3; ++queued) {
        fake.status.queued = queued;
        clock.advance(15000);
    }
    EXPECT_EQ(fake.reportTimes(), (std::vector<qint64>{0}));
    clock.advance(15000);
    EXPECT_EQ(fake.reportTimes(), (std::vector<qint64>{0, 60000}));
    // A changed state, unlike a changed queue length, is reported at the very next tick, only 15
    // seconds after the last report.
    fake.status.state = PrinterState::Offline;
    clock.advance(15000);
    EXPECT_EQ(fake.reportTimes(), (std::vector<qint64>{0, 60000, 75000}));
}

TEST_F(PrinterMonitorTest, SyncCycleWinsOverAReportUnderWay) {
    fake.reportDelayMs = 1000;
    PrinterMonitor& m = monitor(false);
    m.start(); // the report is under way; the cloud will answer "prints labels"
    m.setPrintsLabels(false);
    // The report under way has already fixed its answer as true, so from here on only that late
    // answer could switch printing back on. It arrives after 1000 ms and must not override
    // setPrintsLabels(false).
    fake.cloudSaysPrints = false;
    clock.advance(120000);
    EXPECT_TRUE(fake.policyFor.isEmpty());
    EXPECT_EQ(fake.statusCalls, 1);
    for (const PrinterView& view : fake.views)
        EXPECT_FALSE(view.visible);
}

TEST_F(PrinterMonitorTest, StopDropsWorkUnderWay) {
    fake.reportDelayMs = 1000;
    PrinterMonitor& m = monitor(false);
    m.start();
    m.stop();
    clock.advance(60000);
    EXPECT_EQ(fake.statusCalls, 1);
    EXPECT_EQ(fake.reports.size(), 1u);
    EXPECT_TRUE(fake.views.empty());
    // Neither a tick nor the delayed report may leave a timer behind once the monitor has stopped.
    EXPECT_EQ(clock.pending(), 0u);

    m.start(); // a new generation starts afresh
    EXPECT_EQ(fake.statusCalls, 2);
    EXPECT_EQ(fake.reports.size(), 2u);
    clock.advance(1000); // lets the report under way finish
}

} // namespace
