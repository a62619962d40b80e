#pragma once

#include "clock.h"

#include <qcoro/qcorotask.h>
#include <QString>

#include <functional>

namespace nv::platform {

// Ends this instance of the program and starts the installed one.
class ProcessRestart {
public:
    virtual ~ProcessRestart() = default;
    [[nodiscard]] virtual QCoro::Task<> restart() = 0;
};

// Restart after an update: starts the installed program and lets this one go (`quit`) only once the
// new one confirms that it came up by calling confirmProgramStarted(), which removes the kept previous
// version. When no confirmation comes within the time limit, the new process is stopped, the previous
// version is put back and restart() throws ServiceError; this instance keeps running.
class HandshakeRestart final : public ProcessRestart {
public:
    static constexpr qint64 kDefaultConfirmMs = 10'000;

    HandshakeRestart(Clock& clock, QString executablePath, std::function<void()> quit,
                     qint64 confirmWithinMs = kDefaultConfirmMs);

    [[nodiscard]] QCoro::Task<> restart() override;

private:
    Clock& m_clock;
    QString m_executablePath;
    std::function<void()> m_quit;
    qint64 m_confirmWithinMs;
};

// Called by the program once it is up: confirms a restart after an update (and tidies away a previous
// version left by an update whose restart was interrupted).
void confirmProgramStarted(const QString& executablePath);

} // namespace nv::platform
