/*
 * Turns a command's reply into the JSON object that crosses the socket and reads it back; an
 * answer counts as understood when its exit code is a number.
 */
#include "control_reply.h"

namespace nv::headless {

QJsonObject toJson(const core::CommandReply& reply) {
    return QJsonObject{{QStringLiteral("exit"), reply.exitCode},
                       {QStringLiteral("out"), reply.out},
                       {QStringLiteral("err"), reply.err}};
}

core::CommandReply replyFromJson(const QJsonObject& json) {
    const QJsonValue exit = json.value(QStringLiteral("exit"));
    if (!exit.isDouble())
        return {1, {}, QStringLiteral("The running Nordvane Link gave an answer that is not understood.")};
    // A number that is no whole int, such as 1.5, becomes 1, a failure; a missing text becomes
    // empty.
    return {exit.toInt(1), json.value(QStringLiteral("out")).toString(),
            json.value(QStringLiteral("err")).toString()};
}

QCoro::Task<QJsonObject> replyJsonOf(QCoro::Task<core::CommandReply> running) {
    const core::CommandReply reply = co_await std::move(running);
    co_return toJson(reply);
}

} // namespace nv::headless
