/*
 * Reads a text, a kind or an HTTP status out of any caught exception by rethrowing the pointer and
 * catching it by type. A null pointer is answered before that, because rethrowing null is
 * undefined: empty text, `Other` or 0.
 */
#include "errors.h"

namespace nv::engine {

QString errorText(const std::exception& error) {
    // The dynamic type decides, so an `Error` caught as a plain `std::exception` still gives its
    // own message.
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

ErrorKind errorKind(const std::exception_ptr& error) {
    if (!error)
        return ErrorKind::Other;
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.kind();
    } catch (...) {
        return ErrorKind::Other;
    }
}

int httpStatus(const std::exception_ptr& error) {
    if (!error)
        return 0;
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.status();
    } catch (...) {
        return 0;
    }
}

// False for a null pointer too, as its kind is `Other`.
bool isUnauthorized(const std::exception_ptr& error) {
    return errorKind(error) == ErrorKind::Unauthorized;
}

bool isFolderUnreachable(const std::exception_ptr& error) {
    return errorKind(error) == ErrorKind::Folder;
}

} // namespace nv::engine
