/*
 * Takes over Qt's message handler for the life of a session and sends each message through
 * formatting and masking to stderr, the rotating file and the recent lines. The handler is a free
 * function, so it reaches the session through s_state, which s_mutex guards together with the
 * secrets. The secrets belong to the process, not to a session, so they can be registered before
 * one starts and outlast it.
 */
#include "log_session.h"

#include "escape.h"
#include "recent_lines.h"
#include "rotating_file.h"

#include <QDateTime>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cstdio>

namespace nv::logging {

struct LogSession::State {
    explicit State(LogSettings s)
        : settings(std::move(s))
        , file(settings.folder, settings.base, settings.maxBytes, settings.keep) {}

    LogSettings settings;
    // Built from settings, so it must stay declared after it: members are initialised in
    // declaration order.
    RotatingFile file;
    RecentLines recent{50};
    QtMessageHandler previous = nullptr;
};

namespace {

QMutex s_mutex;
LogSession::State* s_state = nullptr; // guarded by s_mutex
QStringList s_secrets;                // guarded by s_mutex

const char* levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

// Reads s_secrets, so the caller must hold s_mutex. "Bearer abc" becomes "Bearer [hidden]", in
// whatever case the word is written.
QString hidden(QString text) {
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)\\S+"),
                                           QRegularExpression::CaseInsensitiveOption);
    text.replace(bearer, QStringLiteral("\\1[hidden]"));
    for (const QString& secret : std::as_const(s_secrets))
        text.replace(secret, QStringLiteral("[hidden]"));
    return text;
}

thread_local bool t_handling = false;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // A warning Qt gives while a line is written (a file that cannot be opened) goes to stderr only.
    if (t_handling) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(formatLine(type, context.category, text)));
        return;
    }
    // Set before locking: s_mutex is not recursive, so a message raised on this thread while a
    // line is written would otherwise deadlock. The lock is declared after the guard and so is
    // released before the flag is cleared.
    t_handling = true;
    const auto done = qScopeGuard([] { t_handling = false; });
    QMutexLocker lock(&s_mutex);
    const QString line = hidden(formatLine(type, context.category, text));
    if (!s_state) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(line));
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (s_state->settings.toStderr) {
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    }
    s_state->file.write(bytes);
    s_state->recent.add(line);
}

} // namespace

QString formatLine(QtMsgType type, const char* category, const QString& text) {
    // A message may carry names from outside: none of it may start a line of its own or hide text.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + u' ' +
           QLatin1StringView(levelName(type)) + u' ' + QLatin1StringView(category ? category : "default") +
           QStringLiteral(": ") + escapeControls(text);
}

LogSession::LogSession(LogSettings settings)
    : m_state(std::make_unique<State>(std::move(settings))) {
    QMutexLocker lock(&s_mutex);
    // The state is in place before the handler is installed, so the first message already finds
    // it.
    s_state = m_state.get();
    lock.unlock();
    m_state->previous = qInstallMessageHandler(handle);
}

LogSession::~LogSession() {
    // Undone in this order, a thread already inside handle() either finishes under the mutex or
    // finds no session and writes to stderr. Only then is the state freed.
    qInstallMessageHandler(m_state->previous);
    QMutexLocker lock(&s_mutex);
    if (s_state == m_state.get())
        s_state = nullptr;
}

QStringList recentLines(int count) {
    QMutexLocker lock(&s_mutex);
    if (!s_state)
        return {};
    const QStringList all = s_state->recent.lines();
    // With 50 lines held, a count of 10 starts at index 40; a count of 80 is clamped to index 0
    // and returns all 50.
    return all.mid(std::max<qsizetype>(0, all.size() - count));
}

QString logFolder() {
    QMutexLocker lock(&s_mutex);
    return s_state ? s_state->settings.folder : QString();
}

void neverLog(const QString& secret) {
    // Replacing an empty string would insert the mask between all characters of every line.
    if (secret.isEmpty())
        return;
    QMutexLocker lock(&s_mutex);
    if (!s_secrets.contains(secret))
        s_secrets.append(secret);
}

} // namespace nv::logging
