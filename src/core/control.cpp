/*
 * Turns the words of one command line into a CommandReply. run() parses them, dispatch() makes
 * sure a usable configuration is there where the command needs one, and an overload of start()
 * picked by the command's type hands on to the coroutine that does the work. Those coroutines
 * share the session, its configuration and the mode, which decides between routing a running
 * program and only reloading a standalone one. Expected failures become refusals where they occur;
 * what still escapes as an exception is caught in run().
 */
#include "control.h"

#include "engine/config_changes.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "engine/fallback.h"
#include "engine/machine_directory.h"
#include "engine/native_commands.h"
#include "folder_check.h"
#include "log/categories.h"
#include "session.h"
#include "setup_texts.h"
#include "status_report.h"

#include <QJsonDocument>
#include <QMetaObject>

#include <algorithm>

namespace nv::core {

namespace {

// Replies are made here, outside the coroutines (braced values in a coroutine body: docs/coroutines.md,
// 3).
CommandReply success(const QString& out) {
    // The text goes out as given, so callers put the closing newline into it themselves.
    return CommandReply{0, out, {}};
}

// Takes the text without a newline and adds it here, unlike success(); the screens' texts can so
// be passed in unchanged.
CommandReply refusal(const QString& text) {
    return CommandReply{1, {}, text + u'\n'};
}

CommandReply usage(const QString& reason) {
    // The reason stands on its own line, then an empty line, then the usage text, which already
    // ends in a newline.
    return CommandReply{
        2, {}, QStringLiteral("nordvane-link: ") + reason + QStringLiteral("\n\n") + usageText()};
}

CommandReply notPaired() {
    return refusal(QStringLiteral("This computer is not paired. Pair it first: nordvane-link pair CODE"));
}

bool paired(const engine::ConfigPtr& config) {
    // A null configuration counts as not paired, so code behind this check may dereference the
    // configuration.
    return config && config->deviceToken;
}

QString machineWords(const engine::Machine& machine) {
    // The three values go into one arg() call, which replaces the places in a single pass: a
    // machine named "%2" stays as it is.
    return QStringLiteral("%1 (%2, id %3)").arg(machine.name, machine.format, machine.id);
}

// One line per machine with tabs between the fields, for scripts to split. No machines give an
// empty text, which is still a success.
QString machinesText(const std::vector<engine::Machine>& machines) {
    QString out;
    for (const engine::Machine& machine : machines)
        out += machine.id + u'\t' + machine.format + u'\t' + machine.name + u'\n';
    return out;
}

QString statusOut(const StatusFacts& facts, bool json) {
    if (!json)
        return statusText(facts);
    // Compact JSON comes without a line end, so it is added here; statusText() has to bring its
    // own.
    return QString::fromUtf8(QJsonDocument(statusJson(facts)).toJson(QJsonDocument::Compact)) + u'\n';
}

// For a folder looked at just now: the check yields only yes or no, so the reason is the fixed
// text.
FolderReach reachOf(bool reachable) {
    return reachable ? FolderReach{} : FolderReach{false, kFolderNotReachableText};
}

// For a folder the last sync looked at: no error means reachable, and an error is passed on in the
// sync's own words.
FolderReach reachOf(const std::optional<QString>& folderError) {
    return FolderReach{!folderError, folderError};
}

// Fields the configuration lacks become empty strings. The pointer itself must not be null.
engine::Machine machineOf(const engine::ConfigPtr& config) {
    return engine::Machine{config->machineId.value_or(QString()), config->machineName.value_or(QString()),
                           config->machineFormat.value_or(QString())};
}

// A command that needs no configuration is answered at once.
bool needsConfig(const Command& command) {
    // Listed by exclusion, so a command type added later waits for the configuration unless it is
    // named here. These three also work while the configuration cannot be read.
    return !std::holds_alternative<commands::UsageError>(command) &&
           !std::holds_alternative<commands::Help>(command) &&
           !std::holds_alternative<commands::Quit>(command);
}

} // namespace

// Gives the same replies as the matching start() overloads. "quit" gets none here, because its
// answer depends on the mode.
std::optional<CommandReply> answerWithoutProgram(const Command& command) {
    if (const auto* wrong = std::get_if<commands::UsageError>(&command))
        return usage(wrong->reason);
    if (std::holds_alternative<commands::Help>(command))
        return success(usageText());
    return std::nullopt;
}

// The format list is filled in from kMachineFormats, so the help follows that list: formats A and
// B would read "FORMAT: A, B".
QString usageText() {
    return QStringLiteral(
               "Usage: nordvane-link [--headless]\n"
               "       nordvane-link COMMAND\n"
               "\n"
               "Without a command the program starts (with --headless: without a window). A command\n"
               "is answered by the running program, or, when none runs, on the stored set-up.\n"
               "\n"
               "Commands:\n"
               "  pair CODE                  pair this computer with the workshop's code\n"
               "  machines                   list the workshop's machines: id, format, name\n"
               "  machine ID                 serve the machine ID\n"
               "  machine --new NAME FORMAT  create a machine and serve it (FORMAT: %1)\n"
               "  folder PATH                set the machine's folder\n"
               "  printer NAME               print labels on the printer NAME\n"
               "  printer --default          print labels on the system's default printer\n"
               "  status [--json]            what the program sees\n"
               "  unpair                     forget the pairing\n"
               "  quit                       end the running program\n"
               "  help                       this text\n"
               "\n"
               "Exit status: 0 done, 1 refused or failed, 2 usage error.\n")
        .arg(kMachineFormats.join(QStringLiteral(", ")));
}

// The account's machines, or the answer that ends the command: not paired, or not listed.
struct Control::Listing {
    // Left empty when `refused` is set; empty without a refusal means that the workshop has no
    // machines.
    std::vector<engine::Machine> machines;
    // Callers test this first and return it as their own reply.
    std::optional<CommandReply> refused;
};

// The services are kept as references and must outlive this object.
Control::Control(Session& session, engine::ConfigStore& store, engine::MachineDirectory& machines,
                 engine::NativeCommands& native, ControlMode mode, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_store(store)
    , m_machines(machines)
    , m_native(native)
    , m_mode(mode) {}

Control::~Control() = default;

QCoro::Task<CommandReply> Control::run(QStringList args) {
    const Command command = parseCommand(args);
    // attempt() turns an exception into a value, so steps that are not wrapped themselves, such as
    // saving the configuration, still end in a reply with exit code 1.
    auto running = async::attempt(dispatch(command));
    async::Attempt<CommandReply> ran = co_await std::move(running);
    if (ran.failure) {
        // value(0) gives an empty string for an empty list, where at(0) would assert.
        qCWarning(logging::lcUi).noquote()
            << "command" << args.value(0) << "failed:" << engine::errorText(ran.failure);
        co_return refusal(engine::errorText(ran.failure));
    }
    // Without a failure the value is set, so it can be moved out unchecked.
    co_return std::move(*ran.value);
}

// Takes the command by value: it then lives in this coroutine's frame, and the references that
// start() receives stay valid while the task runs.
QCoro::Task<CommandReply> Control::dispatch(Command command) {
    if (needsConfig(command)) {
        auto loading = loadError();
        const std::optional<QString> unreadable = co_await std::move(loading);
        // Ends the command before its own coroutine is made, so nothing is changed on top of a
        // configuration that could not be loaded.
        if (unreadable)
            co_return refusal(*unreadable);
    }
    // The command as a named task (GCC 12: docs/coroutines.md, 1).
    QCoro::Task<CommandReply> task = std::visit([this](const auto& c) { return start(c); }, command);
    CommandReply reply = co_await std::move(task);
    co_return reply;
}

// The start() overloads are plain functions, not coroutines: they pass on a task made elsewhere.
// The coroutines they call take their arguments by value, so the reference is needed only during
// the call.
QCoro::Task<CommandReply> Control::start(const commands::UsageError& c) {
    return answered(usage(c.reason));
}
QCoro::Task<CommandReply> Control::start(const commands::Help&) {
    return answered(success(usageText()));
}
QCoro::Task<CommandReply> Control::start(const commands::Pair& c) {
    return pair(c.code);
}
QCoro::Task<CommandReply> Control::start(const commands::Machines&) {
    return listMachines();
}
QCoro::Task<CommandReply> Control::start(const commands::UseMachine& c) {
    return useMachine(c.id);
}
QCoro::Task<CommandReply> Control::start(const commands::NewMachine& c) {
    return newMachine(c.name, c.format);
}
QCoro::Task<CommandReply> Control::start(const commands::Folder& c) {
    return chooseFolder(c.path);
}
QCoro::Task<CommandReply> Control::start(const commands::Printer& c) {
    return choosePrinter(c.name);
}
QCoro::Task<CommandReply> Control::start(const commands::Status& c) {
    return status(c.json);
}
QCoro::Task<CommandReply> Control::start(const commands::Unpair&) {
    return unpair();
}
// quit() runs right here and queues its signal; answered() only wraps the finished reply into a
// task.
QCoro::Task<CommandReply> Control::start(const commands::Quit&) {
    return answered(quit());
}

// A standalone process reads the stored configuration afresh for each command; a running program
// answers from the configuration it runs on.
QCoro::Task<std::optional<QString>> Control::loadError() {
    if (m_mode == ControlMode::Standalone) {
        auto loading = async::attempt(m_tasks.guard(m_session.reload()));
        const async::Attempt<void> loaded = co_await std::move(loading);
        // The failure becomes a text here, so dispatch() can refuse with it as with the other
        // causes.
        if (loaded.failure)
            co_return engine::errorText(loaded.failure);
        co_return std::nullopt;
    }
    // Asked before the null check below, so an unreadable configuration is reported with its own
    // reason and not as a program that is still starting.
    if (m_session.need() == Need::Unreadable) {
        const QString why = m_session.loadError();
        co_return why;
    }
    // The commands behind this check, status() among them, dereference the configuration of a
    // running program without looking again.
    if (!m_session.config())
        co_return QStringLiteral("Nordvane Link is still starting; try again.");
    co_return std::nullopt;
}

QCoro::Task<CommandReply> Control::pair(QString code) {
    // Refused before the code is used, so an existing pairing is never replaced by a second one.
    if (paired(m_session.config()))
        co_return refusal(
            QStringLiteral("This computer is already paired. Unpair it first: nordvane-link unpair"));
    auto pairing = async::attempt(m_tasks.guard(m_session.pair(std::move(code))));
    const async::Attempt<void> answer = co_await std::move(pairing);
    // The log gets the technical error, the user the text made for pairing failures.
    if (answer.failure) {
        qCWarning(logging::lcUi).noquote() << "pairing failed:" << engine::errorText(answer.failure);
        co_return refusal(pairingFailureText(answer.failure));
    }
    // Not wrapped in attempt(): if this step throws, the error is answered by run(), although the
    // pairing itself went through.
    auto routing = changed();
    co_await std::move(routing);
    co_return success(QStringLiteral("Paired.\n"));
}

// The shared first step of listing and choosing a machine. Failures come back in `refused` and not
// as exceptions, except those thrown while a pairing is being forgotten.
QCoro::Task<Control::Listing> Control::machines() {
    Listing out;
    if (!paired(m_session.config())) {
        out.refused = notPaired();
        co_return out;
    }
    auto listing = async::attempt(m_tasks.guard(m_machines.listMachines(m_session.config())));
    async::Attempt<std::vector<engine::Machine>> listed = co_await std::move(listing);
    if (listed.value) {
        out.machines = std::move(*listed.value);
        co_return out;
    }
    // An unauthorized answer is not logged as a listing failure, since failed() treats it as the
    // end of the pairing.
    if (!engine::isUnauthorized(listed.failure))
        qCWarning(logging::lcUi).noquote() << "machines not listed:" << engine::errorText(listed.failure);
    auto failing = failed(listed.failure, kMachinesUnreachableText);
    out.refused = co_await std::move(failing);
    co_return out;
}

// The machine steps' answer to a failure of the cloud: an unknown computer is unpaired.
QCoro::Task<CommandReply> Control::failed(std::exception_ptr failure, QString text) {
    // Other failures, such as a lost connection, leave the pairing alone and are answered with the
    // calling step's own text.
    if (!engine::isUnauthorized(failure))
        co_return refusal(text);
    // Awaited before the reply, so the user reads of the unpairing only once it is done. The
    // caller's text is dropped for the unpaired one.
    auto forgetting = forgetPairing();
    co_await std::move(forgetting);
    co_return refusal(kDeviceUnpairedText);
}

QCoro::Task<CommandReply> Control::listMachines() {
    auto listing = machines();
    const Listing listed = co_await std::move(listing);
    if (listed.refused)
        co_return *listed.refused;
    co_return success(machinesText(listed.machines));
}

// Fetches the list first, so an unknown id is refused before anything changes, and the name and
// format come from the account and not from the user.
QCoro::Task<CommandReply> Control::useMachine(QString id) {
    auto listing = machines();
    const Listing listed = co_await std::move(listing);
    if (listed.refused)
        co_return *listed.refused;
    // The comparison is exact, including upper and lower case.
    const auto found = std::find_if(listed.machines.begin(), listed.machines.end(),
                                    [&](const engine::Machine& machine) { return machine.id == id; });
    if (found == listed.machines.end())
        co_return refusal(QStringLiteral("No machine with the id \"%1\" in this workshop.").arg(id));
    const engine::Machine machine = *found;
    // Chosen before serve() runs: switches() reads the session's current machine, and binding one
    // could change its answer.
    const QString failure = switches() ? kMachineNotSwitchedText : kMachineNotSavedText;
    auto serving = serve(machine);
    const async::Attempt<void> served = co_await std::move(serving);
    if (served.failure) {
        auto failing = failed(served.failure, failure);
        CommandReply reply = co_await std::move(failing);
        co_return reply;
    }
    co_return success(QStringLiteral("Serving machine ") + machineWords(machine) + u'\n');
}

// A running program bound to a machine switches as the machine picker does; one not bound yet, or a
// standalone process (whose work must not start), binds as the machine step does.
bool Control::switches() const {
    // Dereferences the configuration, so callers check the pairing first. Running with a machine
    // id gives true; running without one, or standalone even with one, gives false.
    return m_mode == ControlMode::Running && m_session.config()->machineId;
}

// Returns the failure as a value, so each caller can pass it to failed() with a text of its own.
// Only the cause is logged here.
QCoro::Task<async::Attempt<void>> Control::serve(engine::Machine machine) {
    if (switches()) {
        auto switching = async::attempt(m_tasks.guard(m_session.switchMachine(std::move(machine))));
        const async::Attempt<void> switched = co_await std::move(switching);
        if (switched.failure && !engine::isUnauthorized(switched.failure))
            qCWarning(logging::lcUi).noquote()
                << "machine switch failed:" << engine::errorText(switched.failure);
        // The switch returns without changed(); only the binding below is followed by it.
        co_return switched;
    }
    auto binding =
        async::attempt(m_tasks.guard(m_session.bindMachine(m_session.config(), std::move(machine))));
    const async::Attempt<void> bound = co_await std::move(binding);
    if (bound.failure) {
        if (!engine::isUnauthorized(bound.failure))
            qCWarning(logging::lcUi).noquote()
                << "machine choice not saved:" << engine::errorText(bound.failure);
        co_return bound;
    }
    // Reached only after a successful binding. An exception from this step leaves serve() as an
    // exception and not in the returned attempt.
    auto routing = changed();
    co_await std::move(routing);
    co_return bound;
}

QCoro::Task<CommandReply> Control::newMachine(QString name, QString format) {
    // "  Press 1 " becomes "Press 1", and a name of blanks only ends up empty and is refused, even
    // before the pairing is looked at.
    name = name.trimmed();
    if (name.isEmpty())
        co_return refusal(kMachineNameMissingText);
    if (!paired(m_session.config()))
        co_return notPaired();
    // A running program that has a machine already takes two steps: create the new one through the
    // directory, then switch to it.
    if (switches()) {
        auto creating =
            async::attempt(m_tasks.guard(m_machines.createMachine(m_session.config(), name, format)));
        const async::Attempt<engine::Machine> created = co_await std::move(creating);
        if (created.failure) {
            if (!engine::isUnauthorized(created.failure))
                qCWarning(logging::lcUi).noquote()
                    << "machine not created:" << engine::errorText(created.failure);
            auto failing = failed(created.failure, kMachineNotCreatedText);
            CommandReply reply = co_await std::move(failing);
            co_return reply;
        }
        const engine::Machine machine = *created.value;
        auto serving = serve(machine);
        const async::Attempt<void> served = co_await std::move(serving);
        if (served.failure) {
            // The machine exists by now and is not removed again; the text therefore speaks of the
            // switch and not of the creation.
            auto failing = failed(served.failure, kMachineNotSwitchedText);
            CommandReply reply = co_await std::move(failing);
            co_return reply;
        }
        co_return success(QStringLiteral("Created and serving machine ") + machineWords(machine) + u'\n');
    }
    // Without a machine to switch from, or standalone, the session does the creating. This call
    // returns no machine, unlike the directory's.
    auto creating = async::attempt(m_tasks.guard(m_session.createMachine(m_session.config(), name, format)));
    const async::Attempt<void> created = co_await std::move(creating);
    if (created.failure) {
        if (!engine::isUnauthorized(created.failure))
            qCWarning(logging::lcUi).noquote()
                << "machine not created:" << engine::errorText(created.failure);
        auto failing = failed(created.failure, kMachineNotCreatedText);
        CommandReply reply = co_await std::move(failing);
        co_return reply;
    }
    auto routing = changed();
    co_await std::move(routing);
    // Read only after changed(), which in a standalone process has just reloaded the
    // configuration, so the reply names what the session now holds.
    const engine::Machine machine = machineOf(m_session.config());
    co_return success(QStringLiteral("Created and serving machine ") + machineWords(machine) + u'\n');
}

// The checks go from the pairing and the machine to the folder rules and then the disk; nothing is
// saved until all have passed.
QCoro::Task<CommandReply> Control::chooseFolder(QString path) {
    const engine::ConfigPtr config = m_session.config();
    if (!paired(config))
        co_return notPaired();
    if (!config->machineId)
        co_return refusal(QStringLiteral(
            "The folder is the machine's: choose a machine first with nordvane-link machine ID"));
    auto refusing = m_tasks.guard(refusedFolderText(path));
    const QString refused = co_await std::move(refusing);
    // An empty text means that the rules allow the folder.
    if (!refused.isEmpty())
        co_return refusal(refused);
    // The fallback is false, so a check that itself fails counts as a folder that is not
    // reachable.
    auto checking = engine::orFallback(m_tasks.guard(m_native.dirExists(path)), false, logging::lcFiles,
                                       QStringLiteral("folder check failed"));
    const bool reachable = co_await std::move(checking);
    if (!reachable)
        co_return refusal(kFolderNotReachableText);
    engine::ConfigUpdates changes = engine::folderChosen(path);
    // Saved before changed(), since a standalone process then reads the stored configuration
    // again.
    auto saving = m_tasks.guard(m_store.saveConfig(std::move(changes)));
    co_await std::move(saving);
    auto routing = changed();
    co_await std::move(routing);
    co_return success(
        QStringLiteral("Folder of machine %1: %2\n").arg(config->machineName.value_or(QString()), path));
}

// Asks for neither a pairing nor a machine, unlike the folder. Without a name the list of printers
// is not needed and not fetched.
QCoro::Task<CommandReply> Control::choosePrinter(std::optional<QString> name) {
    if (name) {
        auto listing = async::attempt(m_tasks.guard(m_native.listPrinters()));
        const async::Attempt<QList<engine::PrinterEntry>> listed = co_await std::move(listing);
        if (listed.failure)
            co_return refusal(QStringLiteral("The printers could not be listed: ") +
                              engine::errorText(listed.failure));
        // Compared with the printer's id, exactly as typed.
        const bool known = std::any_of(listed.value->begin(), listed.value->end(),
                                       [&](const engine::PrinterEntry& entry) { return entry.id == *name; });
        if (!known)
            co_return refusal(QStringLiteral("No printer \"%1\" on this computer.").arg(*name));
    }
    // As the settings do: the printer monitor reads the name from the configuration it runs on.
    m_session.config()->printerName = name;
    engine::ConfigUpdates changes = engine::printerChosen(name);
    auto saving = m_tasks.guard(m_store.saveConfig(std::move(changes)));
    co_await std::move(saving);
    // A running program already has the name in its configuration, set above, and is not routed
    // for it.
    if (m_mode == ControlMode::Standalone) {
        auto loading = m_tasks.guard(m_session.reload());
        co_await std::move(loading);
    }
    co_return success(name ? QStringLiteral("Labels print on %1.\n").arg(*name)
                           : QStringLiteral("Labels print on the system's default printer.\n"));
}

// Only reports: an unpaired computer or an unreachable folder is part of the answer, and the exit
// code is still 0.
QCoro::Task<CommandReply> Control::status(bool json) {
    StatusFacts facts;
    facts.running = m_mode == ControlMode::Running;
    // A copy, so the report keeps one state of the configuration even if the session changes it
    // during the folder check below.
    facts.config = *m_session.config();
    facts.lastSync = m_session.lastSync();
    facts.syncState = m_session.syncState();
    facts.printer = m_session.printerView();
    facts.pendingLabels = m_session.pendingLabelCount();
    facts.heldLabels = m_session.heldLabelCount();
    facts.update = m_session.updateState();
    // Without a target folder nothing is checked, and facts.folder keeps its default.
    if (facts.config.targetDir) {
        // What the last sync found, where one ran; otherwise the folder is looked at now.
        const std::optional<engine::SyncResult>& result = facts.lastSync.result;
        // A standalone process skips this branch even if a result is there, and looks at the
        // folder itself.
        if (facts.running && result) {
            facts.folder = reachOf(result->folderError);
        } else {
            auto checking =
                engine::orFallback(m_tasks.guard(m_native.dirExists(*facts.config.targetDir)), false,
                                   logging::lcFiles, QStringLiteral("folder check failed"));
            const bool reachable = co_await std::move(checking);
            facts.folder = reachOf(reachable);
        }
    }
    co_return success(statusOut(facts, json));
}

QCoro::Task<CommandReply> Control::unpair() {
    // Nothing to forget counts as done, so a script may run "unpair" twice and get exit code 0
    // both times.
    if (!paired(m_session.config()))
        co_return success(QStringLiteral("This computer was not paired.\n"));
    auto forgetting = forgetPairing();
    co_await std::move(forgetting);
    co_return success(QStringLiteral("Unpaired.\n"));
}

CommandReply Control::quit() {
    // Standalone means that no program runs which could be ended, so the command is refused with
    // exit code 1.
    if (m_mode == ControlMode::Standalone)
        return refusal(QStringLiteral("Nordvane Link is not running."));
    // Queued: the front end sends this reply first.
    QMetaObject::invokeMethod(this, &Control::quitRequested, Qt::QueuedConnection);
    return success(QStringLiteral("Nordvane Link is quitting.\n"));
}

QCoro::Task<void> Control::changed() {
    // Only the chosen call is made, so a standalone process does not even create the route's task.
    auto changing = m_tasks.guard(m_mode == ControlMode::Running ? m_session.route() : m_session.reload());
    co_await std::move(changing);
}

// In a standalone process the pairing is cleared and the configuration loaded again, without the
// route that would start the work.
QCoro::Task<void> Control::forgetPairing() {
    // The session's own forgetPairing() covers the whole step in a running program, so no
    // changed() follows in the callers.
    if (m_mode == ControlMode::Running) {
        auto forgetting = m_tasks.guard(m_session.forgetPairing());
        co_await std::move(forgetting);
        co_return;
    }
    auto clearing = m_tasks.guard(m_session.clearPairing());
    co_await std::move(clearing);
    // Reloaded after the clearing, so that later checks in this process work on the configuration
    // without the pairing.
    auto loading = m_tasks.guard(m_session.reload());
    co_await std::move(loading);
}

// Gives a reply that is ready at once the same task type as the commands that wait, so std::visit
// gets one return type from every overload.
QCoro::Task<CommandReply> Control::answered(CommandReply reply) {
    co_return reply;
}

} // namespace nv::core
