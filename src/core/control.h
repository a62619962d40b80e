#pragma once

#include "async/attempt.h"
#include "async/task_scope.h"
#include "command_line.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace nv::engine {
class ConfigStore;
class MachineDirectory;
class NativeCommands;
struct Machine;
} // namespace nv::engine

namespace nv::core {

class Session;

// What a command answers: the process's exit code, what goes to stdout and what goes to stderr. Every
// line of `out` and `err` ends in a newline.
struct CommandReply {
    int exitCode = 0; // 0 success, 1 refusal or failure (the screen's text in err), 2 usage error
    QString out;
    QString err;
    friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

// Running: a running program (window or headless) answers for its session, whose work runs; after a
// change it routes (session.route()). Standalone: no program runs; this process holds the data
// folder's lock, acts on the stored configuration and after a change only reloads it
// (session.reload()), so no sync or label work starts in it.
enum class ControlMode { Running, Standalone };

// The command line's commands, with the rules and texts of the screens that do the same.
class Control final : public QObject {
    Q_OBJECT
public:
    Control(Session& session, engine::ConfigStore& store, engine::MachineDirectory& machines,
            engine::NativeCommands& native, ControlMode mode, QObject* parent = nullptr);
    ~Control() override;

    // `args`: the words after the program's name (a folder path already made absolute by the caller).
    [[nodiscard]] QCoro::Task<CommandReply> run(QStringList args);

signals:
    // "quit" was answered in a running program: the front end ends the program once the reply is sent.
    void quitRequested();

private:
    struct Listing;

    [[nodiscard]] QCoro::Task<CommandReply> dispatch(Command command);
    [[nodiscard]] QCoro::Task<CommandReply> start(const commands::UsageError& command);
    [[nodiscard]] QCoro::Task<CommandReply> start(const commands::Help& command);
    [[nodiscard]] QCoro::Task<CommandReply> start(const commands::Pair& command);
    [[nodiscard]] QCoro::Task<CommandReply> start(const commands::Machines& command);
    [[nodiscard]] QCoro::Task<CommandReply> start(const commands::UseMachine& command);
    [[nodiscard]] QCoro::Task<CommandReply> start(const commands::NewMachine& command);
    [[nodiscard]] QCoro::Task<CommandReply> start(const commands::Folder& command);
    [[nodiscard]] QCoro::Task<CommandReply> start(const commands::Printer& command);
    [[nodiscard]] QCoro::Task<CommandReply> start(const commands::Status& command);
    [[nodiscard]] QCoro::Task<CommandReply> start(const commands::Unpair& command);
    [[nodiscard]] QCoro::Task<CommandReply> start(const commands::Quit& command);
    [[nodiscard]] static QCoro::Task<CommandReply> answered(CommandReply reply);
    [[nodiscard]] QCoro::Task<std::optional<QString>> loadError();
    [[nodiscard]] QCoro::Task<CommandReply> pair(QString code);
    [[nodiscard]] QCoro::Task<CommandReply> listMachines();
    [[nodiscard]] QCoro::Task<CommandReply> useMachine(QString id);
    [[nodiscard]] QCoro::Task<CommandReply> newMachine(QString name, QString format);
    [[nodiscard]] QCoro::Task<CommandReply> chooseFolder(QString path);
    [[nodiscard]] QCoro::Task<CommandReply> choosePrinter(std::optional<QString> name);
    [[nodiscard]] QCoro::Task<CommandReply> status(bool json);
    [[nodiscard]] QCoro::Task<CommandReply> unpair();
    CommandReply quit();

    [[nodiscard]] QCoro::Task<Listing> machines();
    // The machine steps' answer to a failure: a computer the cloud no longer knows is unpaired.
    [[nodiscard]] QCoro::Task<CommandReply> failed(std::exception_ptr failure, QString text);
    bool switches() const;
    // Serves `machine` the way the screens do: a bound computer switches, another binds.
    [[nodiscard]] QCoro::Task<async::Attempt<void>> serve(engine::Machine machine);
    // After a change: the running program routes, a standalone one only loads the configuration again.
    [[nodiscard]] QCoro::Task<void> changed();
    // The cloud no longer knows this computer, or the user unpaired it.
    [[nodiscard]] QCoro::Task<void> forgetPairing();

    Session& m_session;
    engine::ConfigStore& m_store;
    engine::MachineDirectory& m_machines;
    engine::NativeCommands& m_native;
    ControlMode m_mode;
    async::TaskScope m_tasks{QStringLiteral("Control")}; // last: ends first
};

// The usage text (what `--help` prints and what a usage error prints on stderr).
QString usageText();
// The answer of a command that needs no program (a usage error, the help); none for every other.
std::optional<CommandReply> answerWithoutProgram(const Command& command);

} // namespace nv::core
