#include "printer_view.h"

#include <QJsonArray>
#include <QJsonDocument>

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

QJsonObject toJson(const PrinterView& view) {
    return QJsonObject{
        {QStringLiteral("visible"), view.visible},
        {QStringLiteral("status"), toJson(view.status)},
        {QStringLiteral("resumeOffered"), view.resumeOffered},
        {QStringLiteral("resuming"), view.resuming},
        {QStringLiteral("resumeFailed"), view.resumeFailed},
    };
}

QString serialised(const QJsonValue& value) {
    // QJsonDocument holds only objects and arrays; wrapping keeps null and scalars comparable too.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

} // namespace nv::labels
