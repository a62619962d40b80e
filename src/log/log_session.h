#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

namespace nv::logging {

struct LogSettings {
    QString folder; // created when missing
    QString base = QStringLiteral("nordvane-link");
    qint64 maxBytes = 1024 * 1024; // per file
    int keep = 5;                  // files in the set
    bool toStderr = true;
};

// While it lives, every Qt message goes as one line (local time with milliseconds, level, category,
// text with its control characters escaped) to the rotating files, to stderr and to the recent lines.
// Words handed to `neverLog` are replaced wherever they appear, as is whatever follows "Bearer ".
// Messages may come from any thread.
// One session at a time; the handler that was there before comes back when it ends.
class LogSession {
public:
    explicit LogSession(LogSettings settings);
    ~LogSession();
    LogSession(const LogSession&) = delete;
    LogSession& operator=(const LogSession&) = delete;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// The last `count` lines of the running session, oldest first; empty without a session.
QStringList recentLines(int count = 50);
// The running session's folder; empty without a session.
QString logFolder();
// A secret (the device token) that must never reach a line.
void neverLog(const QString& secret);

// One line as it is written, without the line break; the text's control characters are escaped.
QString formatLine(QtMsgType type, const char* category, const QString& text);

} // namespace nv::logging
