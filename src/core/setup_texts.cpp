#include "setup_texts.h"

#include "engine/errors.h"

namespace nv::core {

std::optional<QString> machineFormatNamed(const QString& name) {
    for (const QString& format : kMachineFormats)
        if (format.compare(name, Qt::CaseInsensitive) == 0)
            return format;
    return std::nullopt;
}

QString pairingFailureText(const std::exception_ptr& failure) {
    // The service answers 400 to a code it does not accept.
    if (engine::httpStatus(failure) == 400)
        return QStringLiteral("Code not valid — generate a fresh one and try again.");
    return QStringLiteral("Pairing failed — ") + engine::errorText(failure);
}

} // namespace nv::core
