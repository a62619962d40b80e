/*
 * Restarts the program and, after an update, uses the kept previous version's file as the signal
 * between the two processes: the new one deletes it to confirm, and the waiting one polls for its
 * disappearance. restart() wraps startNewVersion() in the handover callbacks, so a normal return
 * means quit was called and an exception means this instance has taken its place back. Both sides
 * must derive the same previous-version path.
 */
#include "process_restart.h"

#include "async/service_error.h"
#include "staged_executable.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace nv::updater {

namespace {

constexpr qint64 kPollMs = 100;

bool exists(const QByteArray& path) {
    return ::access(path.constData(), F_OK) == 0;
}

// Only ever the process this restart started; 0 or less would reach a whole process group.
void stopStarted(qint64 pid) {
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace

HandshakeRestart::HandshakeRestart(async::Clock& clock, QString executablePath, std::function<void()> quit,
                                   qint64 confirmWithinMs, Handover handover, QStringList arguments)
    : m_clock(clock)
    , m_executablePath(std::move(executablePath))
    , m_quit(std::move(quit))
    , m_confirmWithinMs(confirmWithinMs)
    , m_handover(std::move(handover))
    , m_arguments(std::move(arguments)) {}

QCoro::Task<> HandshakeRestart::restart() {
    if (m_handover.handOver)
        m_handover.handOver();
    // Kept past the handler so that takeBack has run before the caller sees the error.
    std::exception_ptr failure;
    try {
        QCoro::Task<> handing = startNewVersion();
        co_await handing;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // This instance keeps running.
    if (m_handover.takeBack)
        m_handover.takeBack();
    std::rethrow_exception(failure);
}

QCoro::Task<> HandshakeRestart::startNewVersion() {
    // Symbolic links are resolved so that the renames below act on the real file and not on a link
    // to it. The canonical path is empty when the file does not exist; the path then stays as
    // given.
    const QString canonical = QFileInfo(m_executablePath).canonicalFilePath();
    const QString program = canonical.isEmpty() ? m_executablePath : canonical;
    const QByteArray installed = QFile::encodeName(program);
    const QByteArray previous = QFile::encodeName(previousVersionPath(program));
    // Without a kept previous version there was no update to confirm: a plain restart.
    const bool updated = exists(previous);

    qint64 pid = 0;
    if (!QProcess::startDetached(program, m_arguments, QString(), &pid)) {
        // If there is nothing to restore or the rename fails, the general error below is thrown
        // instead.
        if (updated && std::rename(previous.constData(), installed.constData()) == 0)
            throw async::ServiceError(
                QStringLiteral("the new version could not be started; the previous version was "
                               "restored"));
        throw async::ServiceError(QStringLiteral("the program could not be started again: ") + program);
    }
    if (!updated) {
        m_quit();
        co_return;
    }

    // With the default 120000 ms and a poll each 100 ms, this makes up to about 1200 checks.
    const qint64 deadline = m_clock.now() + m_confirmWithinMs;
    while (m_clock.now() < deadline) {
        co_await async::delay(m_clock, kPollMs);
        if (!exists(previous)) {
            m_quit();
            co_return;
        }
    }

    // Take the previous version out of the new process's reach first: if it is already gone, the
    // confirmation came in at the last moment.
    const QFileInfo info(program);
    // For /opt/app/link this is /opt/app/.link.restore: in the same folder, so the rename does not
    // cross file systems.
    const QByteArray held = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                              QStringLiteral(".restore"));
    if (std::rename(previous.constData(), held.constData()) != 0) {
        if (errno == ENOENT) {
            m_quit();
            co_return;
        }
        // Saved first, because the kill may overwrite errno.
        const int error = errno;
        stopStarted(pid);
        throw async::ServiceError(
            QStringLiteral("the new version did not start, and the previous version could not be "
                           "put back: ") +
            qt_error_string(error));
    }
    stopStarted(pid);
    if (std::rename(held.constData(), installed.constData()) != 0)
        throw async::ServiceError(
            QStringLiteral("the new version did not start, and the previous version could not be "
                           "put back; it is kept as ") +
            QFile::decodeName(held));
    throw async::ServiceError(
        QStringLiteral("the new version did not start; the previous version was restored"));
}

void confirmProgramStarted(const QString& executablePath) {
    // The result is ignored: on an ordinary start there is no previous version to remove.
    const QString canonical = QFileInfo(executablePath).canonicalFilePath();
    ::unlink(
        QFile::encodeName(previousVersionPath(canonical.isEmpty() ? executablePath : canonical)).constData());
}

} // namespace nv::updater
