#pragma once

#include <QString>
#include <stdexcept>

namespace nv::async {

// A platform service failed; `what()` is the service's own message (UTF-8), ready to be shown.
class ServiceError : public std::runtime_error {
public:
    explicit ServiceError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

} // namespace nv::async
