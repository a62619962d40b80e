/*
 * Chooses the front end from the command-line words and, for a command, carries it out and turns
 * the reply into output and an exit code. runCommand first answers words that need no program,
 * then tries to reach a running one. If it connects, askRunning sends the words over the socket;
 * if this process is the first, runAlone acts on the stored configuration itself. Both drive the
 * Qt event loop only until a reply is there, and pass the reply through an optional, not through
 * the loop's exit code.
 */
#include "command_line.h"

#include "control_reply.h"
#include "core/control.h"
#include "core/program.h"
#include "engine/bridge_client.h"
#include "host/command_table.h"
#include "host/single_instance.h"
#include "log/log_session.h"
#include "platform/data_dir.h"
#include "printing/handlers.h"

#include <nv/build_settings.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace nv::headless {

namespace {

// A command that waits on the cloud ends within its own limits; this only ends a wait for an answer
// that never comes.
constexpr int kAnswerLimitMs = 5 * 60 * 1000;

// Writes both texts in the local encoding, adds a newline only where one is missing, and returns
// the reply's exit code for the process to end with. An empty text prints nothing, not even a
// blank line.
int print(const core::CommandReply& reply) {
    const auto write = [](std::FILE* to, const QString& text) {
        if (text.isEmpty())
            return;
        const QByteArray bytes = text.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
        if (!bytes.endsWith('\n'))
            std::fputc('\n', to);
        std::fflush(to);
    };
    write(stdout, reply.out);
    write(stderr, reply.err);
    return reply.exitCode;
}

// The running program resolves no path against its own working folder: a folder is named absolutely.
QStringList absoluteFolder(QStringList words) {
    // Must happen in this process, whose working folder is the one the user means: "folder
    // out/designs" typed in /home/a becomes "folder /home/a/out/designs". An empty path stays
    // empty, since resolving it would name the working folder.
    if (words.size() == 2 && words.first() == QStringLiteral("folder") && !words.at(1).isEmpty())
        words[1] = QDir::cleanPath(QDir::current().absoluteFilePath(words.at(1)));
    return words;
}

// Sends the words to the program that runs and waits for its answer.
core::CommandReply askRunning(QLocalSocket& socket, const QStringList& words) {
    std::optional<core::CommandReply> reply;
    QByteArray received;
    const auto readAnswer = [&] {
        // Both socket signals lead here; once a reply is set, further data is ignored.
        if (reply)
            return;
        if (socket.isOpen())
            received += socket.readAll();
        // The answer is one line and may arrive in pieces, so the bytes are collected until the
        // newline; end + 1 passes the newline on too.
        const qsizetype end = received.indexOf('\n');
        if (end < 0)
            return;
        const std::optional<QJsonObject> json = host::replyOf(received.left(end + 1));
        reply = json
                    ? replyFromJson(*json)
                    : core::CommandReply{
                          1, {}, QStringLiteral("The running Nordvane Link did not understand the command.")};
        QCoreApplication::exit(0);
    };
    QObject::connect(&socket, &QLocalSocket::readyRead, readAnswer);
    QObject::connect(&socket, &QLocalSocket::disconnected, [&] {
        // The last bytes may still be unread when the other side hangs up, so they are read before
        // the wait ends.
        readAnswer();
        QCoreApplication::exit(0);
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    limit.start(kAnswerLimitMs);
    socket.write(host::commandRequest(words));
    // Returns after an answer, a disconnect or the time limit; only whether reply is set tells
    // them apart.
    QCoreApplication::exec();
    // The socket's end still signals; nothing here listens any more.
    QObject::disconnect(&socket, nullptr, nullptr, nullptr);
    if (reply)
        return *reply;
    return {1, {}, QStringLiteral("The running Nordvane Link did not answer the command.")};
}

[[nodiscard]] QCoro::Task<core::CommandReply> actAlone(core::Session& session, core::Control& control,
                                                       QStringList words) {
    // The stored configuration must be loaded before the command runs on it. A failed load becomes
    // a reply with exit code 1.
    try {
        auto loading = session.reload();
        co_await std::move(loading);
    } catch (const std::exception& e) {
        co_return core::CommandReply{
            1, {}, QStringLiteral("The configuration cannot be read: ") + QString::fromUtf8(e.what())};
    }
    auto running = control.run(std::move(words));
    co_return co_await std::move(running);
}

// No program runs and this process holds the lock: the command is carried out on the stored
// configuration, and nothing of the program's work starts.
core::CommandReply runAlone(host::SingleInstance& instance, const QStringList& words) {
    // The log is the program's; stderr is the command's answer.
    logging::LogSession log({platform::dataDirectory() + QStringLiteral("/logs"),
                             QStringLiteral("nordvane-link"), 1024 * 1024, 5, false});
    if (auto started = printing::init(); !started)
        return {1, {}, QStringLiteral("The print worker did not start: ") + started.error()};
    host::CommandTable commands;
    core::Program program(commands, nullptr, instance, {});
    const core::Services services = program.services();
    std::optional<core::CommandReply> reply;
    {
        // The inner block makes the task scope end first, then control, and both before
        // program.end().
        core::Control control(program.session(), services.store, services.bridge, services.native,
                              core::ControlMode::Standalone);
        async::TaskScope tasks(QStringLiteral("command line"));
        // The lambda captures nothing: its parameters live in the coroutine frame, whereas
        // captures would vanish with the temporary lambda at the first suspension. The references
        // point to objects that outlive the task scope.
        tasks.start([](core::Session& session, core::Control& control, QStringList words,
                       std::optional<core::CommandReply>& reply) -> QCoro::Task<void> {
            auto acting = actAlone(session, control, std::move(words));
            reply = co_await std::move(acting);
            QCoreApplication::exit(0);
        }(program.session(), control, words, reply));
        // A command that finished without suspending has already called exit(), which has no
        // effect before the event loop runs; entering exec() then would wait forever.
        if (!reply)
            QCoreApplication::exec();
    }
    program.end();
    return reply.value_or(core::CommandReply{1, {}, QStringLiteral("The command did not end.")});
}

} // namespace

// The order of the tests matters: no words open the window, "--headless" and "--help" are
// recognised before the dash test, a plain word such as "folder" is a command, and any other
// option falls through to the window.
FrontEnd frontEndFor(const QStringList& words) {
    if (words.isEmpty())
        return FrontEnd::Window;
    if (words.first() == QStringLiteral("--headless"))
        return FrontEnd::Headless;
    if (words.first() == QStringLiteral("--help") || !words.first().startsWith(u'-'))
        return FrontEnd::Command;
    return FrontEnd::Window;
}

int runCommand(int argc, char** argv) {
    // Comes first, because the arguments, the sockets and the event loop used below depend on the
    // application object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(build::kProductName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(build::kVersion));
    const QStringList words = absoluteFolder(QCoreApplication::arguments().mid(1));
    // Words that make no command are answered without reaching for the program.
    if (const std::optional<core::CommandReply> answer =
            core::answerWithoutProgram(core::parseCommand(words)))
        return print(*answer);

    // Lives until the function returns, so the lock is held for the whole of runAlone.
    host::SingleInstance instance({platform::dataDirectory(), QString::fromUtf8(build::kAppId)});
    switch (instance.reach()) {
    case host::SingleInstance::Start::Connected: {
        // Ownership moves to this scope, which keeps the socket open until the answer is printed.
        const std::unique_ptr<QLocalSocket> socket = instance.takeConnection();
        return print(askRunning(*socket, words));
    }
    case host::SingleInstance::Start::First:
        return print(runAlone(instance, words));
    // None of these leaves a connection to ask or a lock to act under, so they end in the error
    // reply below with exit code 1.
    case host::SingleInstance::Start::Signalled:
    case host::SingleInstance::Start::Headless:
    case host::SingleInstance::Start::Failed:
        break;
    }
    return print({1, {}, QStringLiteral("Nordvane Link cannot be reached: ") + instance.error()});
}

} // namespace nv::headless
