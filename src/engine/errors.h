#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace nv::engine {

// Page-side failures are exceptions of this small hierarchy; `what()` is the text the user may see.
class Error : public std::exception {
public:
    explicit Error(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8()) {}
    const char* what() const noexcept override { return m_utf8.constData(); }
    const QString& message() const { return m_message; }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The cloud rejected the device token (HTTP 401). The only error that changes state by itself:
// whoever meets it on a background road forgets the pairing and routes back to step 1.
class UnauthorizedError : public Error {
public:
    UnauthorizedError()
        : Error(QStringLiteral("unauthorized")) {}
};

// A JSON bridge call answered with a status outside 200..299 other than 401.
class HttpStatusError : public Error {
public:
    HttpStatusError(int status, const QString& path)
        : Error(QStringLiteral("HTTP %1 %2").arg(status).arg(path))
        , m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// The mirrored folder is missing, is not a folder or cannot be read; the message names it.
class FolderUnreachable : public Error {
public:
    explicit FolderUnreachable(const QString& folder)
        : Error(QStringLiteral("folder not reachable: ") + folder) {}
};

// True when the error is `FolderUnreachable`.
bool isFolderUnreachable(const std::exception_ptr& error);

// The text of any caught error: the message of an `Error`, `what()` of another exception.
QString errorText(const std::exception& error);
QString errorText(const std::exception_ptr& error);

// True when the error is the unauthorized error, also when only its text survived.
bool isUnauthorized(const std::exception_ptr& error);

} // namespace nv::engine
