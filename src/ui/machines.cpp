/*
 * Turns JSON answers into machines, keeping their order and dropping entries without a usable id.
 */
#include "machines.h"

#include <QJsonArray>
#include <QJsonObject>

namespace nv::ui {

std::optional<engine::Machine> machineFrom(const QJsonValue& value) {
    const QJsonObject o = value.toObject();
    const QString id = o.value(QLatin1String("id")).toString();
    // A value that is no object, or an id that is a number, also reads as empty here; a missing
    // name or format does not matter.
    if (id.isEmpty())
        return std::nullopt;
    return engine::Machine{id, o.value(QLatin1String("name")).toString(),
                           o.value(QLatin1String("format")).toString()};
}

std::vector<engine::Machine> machinesFrom(const QJsonValue& answer) {
    std::vector<engine::Machine> machines;
    for (const QJsonValue& v : answer.toArray())
        if (auto m = machineFrom(v))
            machines.push_back(*m);
    return machines;
}

} // namespace nv::ui
