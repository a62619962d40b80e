#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace nv::host {

// Ends the program the way "Quit" does when the session asks it to (SIGTERM at log-out, SIGINT from a
// terminal): the signal only wakes the event loop, which then calls `quit`. Lives as long as `parent`;
// one at a time.
class QuitSignals final : public QObject {
public:
    QuitSignals(std::function<void()> quit, QObject* parent);
    ~QuitSignals() override;

private:
    struct Pipe;
    std::unique_ptr<Pipe> m_pipe;
    std::function<void()> m_quit;
};

} // namespace nv::host
