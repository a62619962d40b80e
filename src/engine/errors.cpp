#include "errors.h"

namespace nv::engine {

QString errorText(const std::exception& error) {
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

bool isUnauthorized(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const UnauthorizedError&) {
        return true;
    } catch (const std::exception& e) {
        return errorText(e) == u"unauthorized";
    } catch (...) {
        return false;
    }
}

bool isFolderUnreachable(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const FolderUnreachable&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace nv::engine
