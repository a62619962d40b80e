#pragma once

#include "core/control.h"

#include <qcoro/qcorotask.h>
#include <QJsonObject>

namespace nv::headless {

// A command's answer as it crosses the socket: {"exit": int, "out": string, "err": string}.
QJsonObject toJson(const core::CommandReply& reply);
// The answer read back; a running program that answered something else failed the command.
core::CommandReply replyFromJson(const QJsonObject& json);
// The answer of a command under way, for the socket.
[[nodiscard]] QCoro::Task<QJsonObject> replyJsonOf(QCoro::Task<core::CommandReply> running);

} // namespace nv::headless
