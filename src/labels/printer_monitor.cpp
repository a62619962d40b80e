/*
 * Runs a polling loop over one printer: a tick reads its state, reports it when due and, if labels
 * are printed here, sets the error policy and deals with a paused queue before publishing the
 * view. The steps share the status, the print flag and the pause flags, so each works on what the
 * one before left. Starting or stopping changes the generation number, which polls and reports
 * test again after a wait. A resume asked for by the user runs beside the ticks and uses the same
 * poll and report steps.
 */
#include "printer_monitor.h"

#include "engine/errors.h"
#include "log/categories.h"
#include "log/escape.h"

#include <QPointer>

namespace nv::labels {

PrinterMonitor::PrinterMonitor(PrinterMonitorDeps deps, async::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_clock(clock) {
    // A step still under way when the monitor goes ends there; nothing after it is called.
    m_deps.status = m_tasks.guard(std::move(m_deps.status));
    m_deps.ensureErrorPolicy = m_tasks.guard(std::move(m_deps.ensureErrorPolicy));
    m_deps.resumePrinter = m_tasks.guard(std::move(m_deps.resumePrinter));
    m_deps.report = m_tasks.guard(std::move(m_deps.report));
}

PrinterMonitor::~PrinterMonitor() {
    m_clock.cancel(m_timer);
}

void PrinterMonitor::start() {
    if (m_running)
        return;
    m_running = true;
    const quint64 g = ++m_generation;
    m_lastReported.reset();
    m_policyFor.reset();
    m_pauseHandled = false;
    // Unset differs from false: poll still reads the printer until the cloud has answered, so the
    // first report can carry a status.
    m_printsLabels.reset();
    m_timer = m_clock.every(kTickMs, [this, g] { m_tasks.start(tick(g)); });
    m_tasks.start(tick(g));
}

void PrinterMonitor::stop() {
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    m_clock.cancel(m_timer);
    m_timer = 0;
}

void PrinterMonitor::setPrintsLabels(bool value) {
    if (!m_running || m_printsLabels == value)
        return;
    m_printsLabels = value;
    ++m_printsLabelsSeq;
    emitView();
    // A tick under way runs once more when it ends; otherwise this one starts now.
    m_rerun = true;
    m_tasks.start(tick(m_generation));
}

QCoro::Task<void> PrinterMonitor::tick(quint64 g) {
    // One tick per generation: a second call leaves at once without clearing m_rerun, which the
    // running tick reads at its end. A tick still waiting from before a restart does not block the
    // new generation.
    if (m_busyGen == g || !current(g))
        co_return;
    const QPointer<PrinterMonitor> self(this);
    m_busyGen = g;
    m_rerun = false;

    co_await poll(g);
    // The monitor may be gone after any wait, so self is tested before a member is read.
    if (!self)
        co_return;
    co_await reportIfDue(g);
    if (!self)
        co_return;

    if (!current(g) || !m_status || m_printsLabels != true) {
        // The report has just switched label printing on: poll the printer straight away.
        if (current(g) && !m_status && m_printsLabels == true)
            m_rerun = true;
    } else {
        co_await ensurePolicy();
        if (!self)
            co_return;
        if (current(g) && m_printsLabels == true) {
            const bool resumeSent = co_await handlePause();
            if (!self)
                co_return;
            if (resumeSent) {
                co_await poll(g);
                if (!self)
                    co_return;
                if (current(g)) {
                    // The resume was sent, yet the queue is still paused. m_pauseHandled rules out
                    // a second automatic try, so the user is offered the button.
                    if (paused())
                        m_resumeOffered = true;
                    co_await reportIfDue(g);
                    if (!self)
                        co_return;
                }
            }
        }
    }

    // A newer generation may have put its own mark here, which must stay. The mark has to go
    // before the rerun below, or that tick would return at once.
    if (m_busyGen == g)
        m_busyGen.reset();
    if (current(g)) {
        emitView();
        if (m_rerun)
            m_tasks.start(tick(g));
    }
}

QCoro::Task<void> PrinterMonitor::poll(quint64 g) {
    if (!current(g))
        co_return;
    const QPointer<PrinterMonitor> self(this);
    const QString key = m_deps.printerName().value_or(QString());
    // An empty key stands for the default printer. A pause handled on one printer says nothing
    // about another, so a new name starts afresh.
    if (key != m_printerKey) {
        m_printerKey = key;
        clearPause();
    }
    std::optional<engine::PrinterStatus> next;
    if (m_printsLabels != false) {
        try {
            next = co_await m_deps.status();
        } catch (const std::exception& e) {
            qCWarning(logging::lcPrint).noquote() << "printer status not read:" << engine::errorText(e);
            // A failed read becomes a status of its own and is reported like one. As it is not
            // Paused, it also clears the pause flags below, and the next paused reading counts as
            // a new pause.
            next = engine::PrinterStatus{key, engine::PrinterState::Unknown, {engine::errorText(e)}, 0};
        }
        if (!self || !current(g))
            co_return;
    }
    if (next && (!m_status || m_status->state != next->state || m_status->name != next->name))
        qCInfo(logging::lcPrint).noquote()
            << "printer" << (next->name.isEmpty() ? QStringLiteral("(default)") : logging::quoted(next->name))
            << "is" << toText(next->state) << next->reasons.join(u", ");
    m_status = std::move(next);
    if (!paused())
        clearPause();
}

QCoro::Task<void> PrinterMonitor::reportIfDue(quint64 g) {
    if (!current(g))
        co_return;
    const QPointer<PrinterMonitor> self(this);
    const std::optional<engine::PrinterStatus> reported = changeStatus();
    const qint64 t = m_clock.now();
    const bool same = m_lastReported && *m_lastReported == reported;
    // With ticks every 15 s, an unchanged status is skipped at 15, 30 and 45 s and goes out again
    // at 60 s; a changed one goes at once.
    if (same && t - m_lastReportAt < kReportEveryMs)
        co_return;
    // Noted before the wait, so a resume() that gets here meanwhile with the same status does not
    // send it twice.
    m_lastReported = reported;
    m_lastReportAt = t;
    const quint64 seq = m_printsLabelsSeq;

    std::optional<StatusReportAnswer> answer;
    try {
        answer = co_await m_deps.report(m_status);
    } catch (const std::exception& e) {
        qCWarning(logging::lcPrint).noquote() << "printer status not reported:" << engine::errorText(e);
        // Not retried before the next due time.
    }
    if (!self || !answer || !current(g) || seq != m_printsLabelsSeq)
        co_return;
    m_printsLabels = answer->printsLabels;
}

std::optional<engine::PrinterStatus> PrinterMonitor::changeStatus() const {
    if (!m_status || m_printsLabels == true)
        return m_status;
    // The queue length of a printer that prints no labels is nobody's business.
    engine::PrinterStatus status = *m_status;
    status.queued = 0;
    return status;
}

QCoro::Task<void> PrinterMonitor::ensurePolicy() {
    const QString key = m_printerKey.value_or(QString());
    // Unknown and NotFound leave the printer unmarked, so a later tick tries again. Only the last
    // printer is remembered: going from A to B and back sets the policy for A twice.
    if (m_policyFor == key || !m_status || m_status->state == engine::PrinterState::NotFound ||
        m_status->state == engine::PrinterState::Unknown)
        co_return;
    m_policyFor = key;
    try {
        co_await m_deps.ensureErrorPolicy();
    } catch (const std::exception& e) {
        qCWarning(logging::lcPrint).noquote() << "error policy not set:" << engine::errorText(e);
        // Not repeated for this printer until the next start.
    }
}

QCoro::Task<bool> PrinterMonitor::handlePause() {
    if (!paused() || m_pauseHandled)
        co_return false;
    m_pauseHandled = true;
    if (!m_deps.autoResume) {
        m_resumeOffered = true;
        co_return false;
    }
    const QPointer<PrinterMonitor> self(this);
    bool failed = false;
    try {
        co_await m_deps.resumePrinter(false);
        qCInfo(logging::lcPrint) << "paused printer resumed";
    } catch (const std::exception& e) {
        qCWarning(logging::lcPrint).noquote() << "paused printer not resumed:" << engine::errorText(e);
        failed = true;
    }
    if (failed && self)
        m_resumeOffered = true;
    co_return !failed;
}

QCoro::Task<void> PrinterMonitor::resume() {
    if (!m_running || m_resuming)
        co_return;
    const QPointer<PrinterMonitor> self(this);
    const quint64 g = m_generation;
    m_resuming = true;
    m_resumeFailed = false;
    emitView();

    bool failed = false;
    try {
        co_await m_deps.resumePrinter(true);
        qCInfo(logging::lcPrint) << "printer resumed on request";
    } catch (const std::exception& e) {
        qCWarning(logging::lcPrint).noquote() << "printer not resumed on request:" << engine::errorText(e);
        failed = true;
    }
    if (!self)
        co_return;
    if (!current(g)) {
        // start() and stop() leave this flag alone, so the call that set it must clear it even
        // when its generation is over; otherwise every later resume() would return at the top.
        m_resuming = false;
        co_return;
    }
    if (!failed) {
        co_await poll(g);
        if (!self)
            co_return;
        if (!current(g)) {
            m_resuming = false;
            co_return;
        }
        // A call that ends without an error still counts as failed while the printer reads as
        // paused.
        failed = paused();
    }
    m_resuming = false;
    if (failed) {
        m_resumeOffered = true;
        m_resumeFailed = true;
    }
    co_await reportIfDue(g);
    if (!self)
        co_return;
    emitView();
}

void PrinterMonitor::emitView() {
    if (!m_running)
        return;
    const bool visible = m_status && m_printsLabels == true;
    const PrinterView view{visible, m_status, visible && m_resumeOffered, m_resuming,
                           visible && m_resumeFailed};
    // m_lastView outlives a stop, so a restart that leads to the same view publishes nothing.
    if (view == m_lastView)
        return;
    m_lastView = view;
    m_deps.onChange(view);
}

bool PrinterMonitor::paused() const {
    return m_status && m_status->state == engine::PrinterState::Paused;
}

void PrinterMonitor::clearPause() {
    m_pauseHandled = false;
    m_resumeOffered = false;
    m_resumeFailed = false;
}

} // namespace nv::labels
