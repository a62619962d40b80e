#include "task_scope.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <exception>

Q_LOGGING_CATEGORY(lcTasks, "nordvane.tasks")

namespace nv::async {

namespace {

// Started tasks live on the page side's one thread, so plain counting is enough.
int g_running = 0;
// The drain waiting for the last task to end, if one runs.
QPointer<QEventLoop> g_drain;

// Counts a started task from its first step to its end.
struct Running {
    Running() { ++g_running; }
    ~Running() {
        if (--g_running == 0 && g_drain)
            g_drain->quit();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

[[nodiscard]] QCoro::Task<void> runDetached(QString owner, QCoro::Task<void> task) {
    const Running running;
    try {
        co_await std::move(task);
    } catch (const OwnerGone&) {
    } catch (const std::exception& failure) {
        qCWarning(lcTasks).noquote() << owner << "task failed:" << QString::fromUtf8(failure.what());
    } catch (...) {
        qCWarning(lcTasks).noquote() << owner << "task failed with an unknown error";
    }
}

} // namespace

TaskScope::TaskScope(QString owner)
    : m_state(std::make_shared<Token::State>(Token::State{true, std::move(owner)})) {}

TaskScope::~TaskScope() {
    m_state->alive = false;
}

void TaskScope::start(QCoro::Task<void> task) const {
    // The wrapper touches nothing but its own frame, so nobody needs to await it.
    QCoro::Task<void> detached = runDetached(m_state->owner, std::move(task));
    Q_UNUSED(detached)
}

int runningTasks() {
    return g_running;
}

bool drainTasks(std::chrono::milliseconds bound) {
    if (g_running == 0)
        return true;
    QEventLoop loop;
    g_drain = &loop;
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    loop.exec();
    return g_running == 0;
}

} // namespace nv::async
