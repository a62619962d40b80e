#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace nv::engine {

// What went wrong, for the code that decides on a failure; the text is only for people.
enum class ErrorKind {
    Other,
    Network,       // the request got no answer
    Unauthorized,  // the cloud rejected the device token
    Http,          // an answer with a status outside 200..299; `Error::status` holds it
    Parse,         // an answer that is not the expected JSON
    Queue,         // the sync cycle could not fetch the queue
    Folder,        // the mirrored folder is not reachable
    NotResponding, // a file operation did not finish within the hang limit: its outcome is unknown
};

// Page-side failures are exceptions of this small hierarchy; `what()` is the text the user may see.
class Error : public std::exception {
public:
    explicit Error(QString message, ErrorKind kind = ErrorKind::Other, int status = 0)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
        , m_kind(kind)
        , m_status(status) {}
    const char* what() const noexcept override { return m_utf8.constData(); }
    const QString& message() const { return m_message; }
    ErrorKind kind() const { return m_kind; }
    int status() const { return m_status; } // the HTTP status for `ErrorKind::Http`, else 0

private:
    QString m_message;
    QByteArray m_utf8;
    ErrorKind m_kind;
    int m_status;
};

// The cloud rejected the device token (HTTP 401). The only error that changes state by itself:
// whoever meets it on a background road forgets the pairing and routes back to step 1.
class UnauthorizedError : public Error {
public:
    UnauthorizedError()
        : Error(QStringLiteral("unauthorized"), ErrorKind::Unauthorized, 401) {}
};

// A JSON bridge call answered with a status outside 200..299 other than 401.
class HttpStatusError : public Error {
public:
    HttpStatusError(int status, const QString& path)
        : Error(QStringLiteral("HTTP %1 %2").arg(status).arg(path), ErrorKind::Http, status) {}
};

// The mirrored folder is missing, is not a folder, cannot be read, or is not on its drive; the message
// names it, and why where that is more than its absence.
class FolderUnreachable : public Error {
public:
    explicit FolderUnreachable(const QString& folder, const QString& why = {})
        : Error(QStringLiteral("folder not reachable: ") + folder +
                    (why.isEmpty() ? QString() : QStringLiteral(" — ") + why),
                ErrorKind::Folder) {}
};

// True when the error is of kind `ErrorKind::Folder`.
bool isFolderUnreachable(const std::exception_ptr& error);

// The text of any caught error: the message of an `Error`, `what()` of another exception.
QString errorText(const std::exception& error);
QString errorText(const std::exception_ptr& error);

// The kind of any caught error; `ErrorKind::Other` for exceptions outside this hierarchy.
ErrorKind errorKind(const std::exception_ptr& error);

// The HTTP status an error carries, or 0.
int httpStatus(const std::exception_ptr& error);

// True when the error is of kind `ErrorKind::Unauthorized`.
bool isUnauthorized(const std::exception_ptr& error);

} // namespace nv::engine
