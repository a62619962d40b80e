/*
 * Registers the HTTP routes through which a device pairs, fetches its queue, files and labels, and
 * reports back. Pairing trades a code for a token; the other handlers pass that token through
 * authorize before they use CloudState, which holds the data they share. A handler that fails a
 * check sends the error and returns before changing anything further. The wait route may hand its
 * unanswered reply to WaitRoom instead of replying itself.
 */
#include "bridge_routes.h"

#include "cloud_state.h"
#include "http_server.h"
#include "label_pdf.h"
#include "wait_room.h"

#include <QJsonArray>

namespace nv::devcloud {

namespace {

// The test label's text spells out this size as well and has to change with it.
constexpr double kTestLabelWidthMm = 100;
constexpr double kTestLabelHeightMm = 150;

// The device behind the request's bearer token; answers 401 itself when there is none.
Device* authorize(CloudState& state, const Request& request, Reply& reply) {
    // A null result means the 401 has been sent, so the caller must return without using reply
    // again. A revoked device gets the same answer as an unknown token. The prefix is matched
    // exactly, with its one space, and is seven characters long.
    const QByteArray header = request.header("Authorization");
    Device* device = nullptr;
    if (header.startsWith("Bearer "))
        device = state.device(QString::fromUtf8(header.mid(7)));
    if (!device || device->revoked) {
        reply.error(401, QStringLiteral("unauthorized"));
        return nullptr;
    }
    return device;
}

QByteArray sizeHeader(double mm) {
    // Gives up to six significant digits without trailing zeros: 100 becomes "100" and 101.6
    // becomes "101.6".
    return QByteArray::number(mm);
}

void sendPdf(Reply& reply, double widthMm, double heightMm, const QByteArray& pdf) {
    reply.send(200, pdf, "application/pdf",
               {{"X-Label-Width-Mm", sizeHeader(widthMm)}, {"X-Label-Height-Mm", sizeHeader(heightMm)}});
}

} // namespace

// The handlers keep references to state and waits, so both must outlive the routes.
void addBridgeRoutes(HttpServer& server, CloudState& state, WaitRoom& waits) {
    server.route("POST", "/api/bridge/pair", [&state](const Request& request, Reply&& reply) {
        // No token is asked for here, since this route is what issues it. A body that is not a
        // JSON object becomes an empty one, which leaves code empty and ends in the 400.
        const QJsonObject body = request.jsonObject().value_or(QJsonObject{});
        const QString code = body.value("code").toString();
        if (code.isEmpty() || !state.takePairingCode(code)) {
            reply.error(400, QStringLiteral("invalid pairing code"));
            return;
        }
        const Device& device =
            state.addDevice({}, body.value("name").toString(), body.value("type").toString());
        reply.json(200, QJsonObject{{"deviceToken", device.token}});
    });

    server.route("GET", "/api/bridge/machines", [&state](const Request& request, Reply&& reply) {
        if (!authorize(state, request, reply))
            return;
        QJsonArray machines;
        // The list does not depend on the device's own binding; the bind route takes one of these
        // machines by its id.
        for (const Machine& machine : state.machines())
            machines.append(machineJson(machine));
        reply.json(200, QJsonObject{{"machines", machines}});
    });

    server.route("POST", "/api/bridge/machines", [&state](const Request& request, Reply&& reply) {
        if (!authorize(state, request, reply))
            return;
        const QJsonObject body = request.jsonObject().value_or(QJsonObject{});
        // Trimmed, so a name of blanks counts as missing. The format is only required to be
        // non-empty and is passed on as sent.
        const QString name = body.value("name").toString().trimmed();
        const QString format = body.value("format").toString();
        if (name.isEmpty() || format.isEmpty()) {
            reply.error(400, QStringLiteral("name and format are required"));
            return;
        }
        reply.json(200, QJsonObject{{"machine", machineJson(state.addMachine(name, format))}});
    });

    server.route("POST", "/api/bridge/bind", [&state](const Request& request, Reply&& reply) {
        Device* device = authorize(state, request, reply);
        if (!device)
            return;
        const QString machineId = request.jsonObject().value_or(QJsonObject{}).value("machineId").toString();
        // Looked up before binding, so a request for an unknown machine leaves the device's
        // present binding alone.
        if (!state.machine(machineId)) {
            reply.error(404, QStringLiteral("no such machine"));
            return;
        }
        state.bind(*device, machineId);
        reply.json(200, QJsonObject{{"boundMachineId", machineId}});
    });

    server.route("GET", "/api/bridge/queue", [&state](const Request& request, Reply&& reply) {
        const Device* device = authorize(state, request, reply);
        if (!device)
            return;
        QJsonArray items;
        for (const Item* item : state.queue(device->machineId))
            items.append(
                QJsonObject{{"id", item->id}, {"filename", item->filename}, {"status", item->status}});
        // Null when the device's machineId matches no machine. Both boundMachineId and
        // boundMachine are then sent as JSON null rather than left out, so a client finds the same
        // keys either way.
        const Machine* machine = state.machine(device->machineId);
        reply.json(200, QJsonObject{
                            {"items", items},
                            {"boundMachineId", machine ? QJsonValue(machine->id) : QJsonValue()},
                            {"printsLabels", state.settings().printsLabels},
                            {"boundMachine", machine ? QJsonValue(machineJson(*machine)) : QJsonValue()},
                            {"labelMode", state.settings().labelMode},
                        });
    });

    server.route("GET", "/api/bridge/items/{}/file", [&state](const Request& request, Reply&& reply) {
        if (!authorize(state, request, reply))
            return;
        const Item* item = state.item(request.params.value(0));
        if (!item) {
            reply.error(404, QStringLiteral("no such item"));
            return;
        }
        reply.send(200, item->content, "application/octet-stream");
    });

    server.route("POST", "/api/bridge/items/{}/events", [&state](const Request& request, Reply&& reply) {
        if (!authorize(state, request, reply))
            return;
        const QString id = request.params.value(0);
        const QJsonObject body = request.jsonObject().value_or(QJsonObject{});
        const QString type = body.value("type").toString();
        // The type is tested before the item is looked up, so a bad type on an unknown item gives
        // 400, not 404. itemEvent gets only these three types from here.
        if (type != QLatin1String("loaded") && type != QLatin1String("sewn") &&
            type != QLatin1String("failed")) {
            reply.error(400, QStringLiteral("type must be loaded, sewn or failed"));
            return;
        }
        if (!state.item(id)) {
            reply.error(404, QStringLiteral("no such item"));
            return;
        }
        state.itemEvent(id, type, body.value("note").toString());
        reply.json(200, QJsonObject{{"ok", true}});
    });

    server.route("GET", "/api/bridge/wait", [&state, &waits](const Request& request, Reply&& reply) {
        const Device* device = authorize(state, request, reply);
        if (!device)
            return;
        const QString version = state.versionOf(*device);
        const QString since = request.query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded);
        // A caller without since, or with one that differs from the current version, is answered
        // at once. The separate hasQueryItem test is needed because queryItemValue returns an
        // empty string both for a missing item and for an empty one.
        if (!request.query.hasQueryItem(QStringLiteral("since")) || since != version) {
            reply.json(200, QJsonObject{{"version", version}, {"changed", true}});
            return;
        }
        // Reached only when the caller already has the current version. The reply is moved away,
        // so nothing may use it after this line. The device is passed on by its token, not by
        // pointer.
        waits.hold(device->token, since, state.settings().waitHoldMs, std::move(reply));
    });

    server.route("POST", "/api/bridge/status", [&state](const Request& request, Reply&& reply) {
        Device* device = authorize(state, request, reply);
        if (!device)
            return;
        const std::optional<QJsonObject> report = request.jsonObject();
        // A body that is not a JSON object is refused here, where the other routes that read one
        // treat it as empty.
        if (!report) {
            reply.error(400, QStringLiteral("the status report must be a JSON object"));
            return;
        }
        state.storeStatus(*device, *report);
        // The answer carries the current setting, so a device picks up a change with its next
        // report.
        reply.json(200, QJsonObject{{"printsLabels", state.settings().printsLabels}});
    });

    server.route("GET", "/api/bridge/labels/pending", [&state](const Request& request, Reply&& reply) {
        if (!authorize(state, request, reply))
            return;
        // The device is not consulted, so the request is the same for whichever one asks.
        reply.json(200, QJsonObject{{"ids", QJsonArray::fromStringList(state.pendingLabelIds())}});
    });

    server.route("GET", "/api/bridge/items/{}/label", [&state](const Request& request, Reply&& reply) {
        if (!authorize(state, request, reply))
            return;
        const Label* label = state.label(request.params.value(0));
        if (!label) {
            reply.error(404, QStringLiteral("no label for this item"));
            return;
        }
        // A label may exist without a PDF; the empty 204 keeps that case apart from the 404 for no
        // label at all.
        if (label->noPdf) {
            reply.send(204, {}, {});
            return;
        }
        // This form of arg fills the three places in one pass, so a percent sign in itemId is not
        // taken for another placeholder.
        const QString detail =
            QStringLiteral("%1 - %2 x %3 mm")
                .arg(label->itemId, QString::number(label->widthMm), QString::number(label->heightMm));
        sendPdf(reply, label->widthMm, label->heightMm,
                labelPdf(label->widthMm, label->heightMm, label->filename, detail));
    });

    server.route("POST", "/api/bridge/items/{}/label/printed",
                 [&state](const Request& request, Reply&& reply) {
                     const Device* device = authorize(state, request, reply);
                     if (!device)
                         return;
                     const QString id = request.params.value(0);
                     if (!state.label(id)) {
                         reply.error(404, QStringLiteral("no label for this item"));
                         return;
                     }
                     // The device's name goes in with the mark, which is why this handler keeps
                     // the pointer from authorize.
                     state.markPrinted(id, device->name);
                     reply.json(200, QJsonObject{{"ok", true}});
                 });

    server.route("GET", "/api/bridge/label/test", [&state](const Request& request, Reply&& reply) {
        if (!authorize(state, request, reply))
            return;
        // Takes the same path through labelPdf and sendPdf as an item's label but looks nothing
        // up, so it works with an empty queue.
        sendPdf(reply, kTestLabelWidthMm, kTestLabelHeightMm,
                labelPdf(kTestLabelWidthMm, kTestLabelHeightMm, QStringLiteral("Test label"),
                         QStringLiteral("Nordvane Link - 100 x 150 mm")));
    });
}

} // namespace nv::devcloud
