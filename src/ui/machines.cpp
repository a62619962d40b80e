#include "machines.h"

#include <QJsonObject>

namespace nv::ui {

std::optional<engine::Machine> machineFrom(const QJsonValue& value) {
    const QJsonObject o = value.toObject();
    const QString id = o.value(QLatin1String("id")).toString();
    if (id.isEmpty())
        return std::nullopt;
    return engine::Machine{id, o.value(QLatin1String("name")).toString(),
                           o.value(QLatin1String("format")).toString()};
}

} // namespace nv::ui
