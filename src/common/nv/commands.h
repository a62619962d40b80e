#pragma once

#include <nv/result.h>

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace nv {

// The page side's only way to reach the computer: a command name and one JSON object of named
// arguments in, a JSON value or one failure text out.
using CommandResult = Result<QJsonValue>;

class Commands {
public:
    virtual ~Commands() = default;
    [[nodiscard]] virtual QCoro::Task<CommandResult> invoke(QString name, QJsonObject args) = 0;
};

} // namespace nv
