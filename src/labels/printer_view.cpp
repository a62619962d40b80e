/*
 * Turns a printer status into the JSON placed in a status report; a missing status becomes an
 * explicit null, so the report keeps its printer key either way.
 */
#include "printer_view.h"

#include <QJsonArray>

namespace nv::labels {

QJsonObject toJson(const engine::PrinterStatus& status) {
    return QJsonObject{
        {QStringLiteral("name"), status.name},
        {QStringLiteral("state"), toText(status.state)},
        {QStringLiteral("reasons"), QJsonArray::fromStringList(status.reasons)},
        {QStringLiteral("queued"), static_cast<qint64>(status.queued)},
    };
}

QJsonValue toJson(const std::optional<engine::PrinterStatus>& status) {
    return status ? QJsonValue(toJson(*status)) : QJsonValue(QJsonValue::Null);
}

} // namespace nv::labels
