#pragma once

#include "async/clock.h"

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

#include <functional>

namespace nv::updater {

// Ends this instance of the program and starts the installed one.
class ProcessRestart {
public:
    virtual ~ProcessRestart() = default;
    [[nodiscard]] virtual QCoro::Task<> restart() = 0;
};

// Restart after an update: starts the installed program and lets this one go (`quit`) only once the
// new one confirms that it works by calling confirmProgramStarted(), which removes the kept previous
// version. Until then this instance waits with its work stopped and its lock handed over, so the two
// never work over the same data. When no confirmation comes within the time limit, the new process is
// stopped, the previous version is put back and restart() throws ServiceError; this instance takes
// its place back and keeps running.
class HandshakeRestart final : public ProcessRestart {
public:
    // The new version confirms after its first completed sync, or a minute after its first screen
    // when it has nothing to sync yet.
    static constexpr qint64 kDefaultConfirmMs = 120'000;

    // Around the start of the new process: `handOver` lets it take the program's place (stops this
    // one's work and gives up the lock), `takeBack` resumes here when the restart came to nothing.
    struct Handover {
        std::function<void()> handOver;
        std::function<void()> takeBack;
    };

    HandshakeRestart(async::Clock& clock, QString executablePath, std::function<void()> quit,
                     qint64 confirmWithinMs = kDefaultConfirmMs, Handover handover = {},
                     QStringList arguments = {});

    [[nodiscard]] QCoro::Task<> restart() override;

private:
    [[nodiscard]] QCoro::Task<> startNewVersion();

    async::Clock& m_clock;
    QString m_executablePath;
    std::function<void()> m_quit;
    qint64 m_confirmWithinMs;
    Handover m_handover;
    QStringList m_arguments; // the new version is started with them
};

// Called by the program once it is up: confirms a restart after an update (and tidies away a previous
// version left by an update whose restart was interrupted).
void confirmProgramStarted(const QString& executablePath);

} // namespace nv::updater
