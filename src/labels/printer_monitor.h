#pragma once

#include "printer_view.h"
#include "status_reporter.h"

#include "async/clock.h"
#include "async/task_scope.h"
#include "engine/types.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace nv::labels {

struct PrinterMonitorDeps {
    std::function<std::optional<QString>()> printerName; // the configured printer; none = default
    bool autoResume = false;                             // resume a paused printer without asking
    std::function<QCoro::Task<engine::PrinterStatus>()> status;
    std::function<QCoro::Task<void>()> ensureErrorPolicy;
    std::function<QCoro::Task<void>(bool interactive)> resumePrinter;
    ReportStatus report;
    std::function<void(const PrinterView&)> onChange;
};

// Watches the label printer while the app is fully configured: polls its state every 15 s (unless the
// cloud says this computer prints no labels), reports it to the cloud, learns from the answer whether
// this computer prints labels and, while it does, sets the error policy once per printer and handles a
// paused queue. Work of an older generation (before the last start or stop) stops at its next test.
class PrinterMonitor final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kTickMs = 15000;
    static constexpr qint64 kReportEveryMs = 60000;

    PrinterMonitor(PrinterMonitorDeps deps, async::Clock& clock, QObject* parent = nullptr);
    ~PrinterMonitor() override;

    void start();
    void stop();
    bool running() const { return m_running; }

    // What the sync cycle learned from the queue answer; wins over a report under way.
    void setPrintsLabels(bool value);

    // The user pressed "Resume printer".
    [[nodiscard]] QCoro::Task<void> resume();

private:
    [[nodiscard]] QCoro::Task<void> tick(quint64 g);
    [[nodiscard]] QCoro::Task<void> poll(quint64 g);
    [[nodiscard]] QCoro::Task<void> reportIfDue(quint64 g);
    [[nodiscard]] QCoro::Task<void> ensurePolicy();
    // Answers whether an automatic resume was sent.
    [[nodiscard]] QCoro::Task<bool> handlePause();
    // Publishes the view when it changed (`emit` is taken by Qt).
    void emitView();

    std::optional<engine::PrinterStatus> changeStatus() const;
    bool current(quint64 g) const { return g == m_generation; }
    bool paused() const;
    void clearPause();

    PrinterMonitorDeps m_deps;
    async::Clock& m_clock;

    bool m_running = false;
    quint64 m_generation = 0;
    async::TimerId m_timer = 0;
    std::optional<quint64> m_busyGen;
    bool m_rerun = false;
    std::optional<engine::PrinterStatus> m_status;
    std::optional<bool> m_printsLabels;
    quint64 m_printsLabelsSeq = 0;
    std::optional<QString> m_printerKey;
    std::optional<QString> m_policyFor;
    bool m_pauseHandled = false;
    bool m_resumeOffered = false;
    bool m_resuming = false;
    bool m_resumeFailed = false;
    // What the last report said; none before the first.
    std::optional<std::optional<engine::PrinterStatus>> m_lastReported;
    qint64 m_lastReportAt = 0;
    std::optional<PrinterView> m_lastView;
    async::TaskScope m_tasks{QStringLiteral("PrinterMonitor")}; // last: ends first
};

} // namespace nv::labels
