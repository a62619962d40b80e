/*
 * Runs tasks that nobody awaits and marks their owner as gone when the scope ends.
 */
#include "task_scope.h"

#include <exception>

Q_LOGGING_CATEGORY(lcTasks, "nordvane.tasks")

namespace nv::platform {

namespace {

// The owner's name is held by value because the task may outlive the scope. OwnerGone is a normal
// end, so it is not logged.
[[nodiscard]] QCoro::Task<void> runDetached(QString owner, QCoro::Task<void> task) {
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
    // Tokens share this state, so they can still read the flag after the scope is gone.
    m_state->alive = false;
}

void TaskScope::start(QCoro::Task<void> task) const {
    // The wrapper touches nothing but its own frame, so nobody needs to await it.
    QCoro::Task<void> detached = runDetached(m_state->owner, std::move(task));
    Q_UNUSED(detached)
}

} // namespace nv::platform
