/*
 * Registers the HTTP handlers that let a caller set up and inspect the simulated cloud. A handler
 * that takes input parses the body first, then checks the ids and values it needs, and changes
 * CloudState, the fault table or the request log last, so a refused request leaves them untouched.
 * CloudState does the stamping and signalling, while the checks for unknown machines and taken ids
 * are made here, because several of its methods accept any text. Pointers from its lookups are
 * used within one request and not kept.
 */
#include "control_routes.h"

#include "cloud_state.h"
#include "http_server.h"
#include "sample_design.h"
#include "update_routes.h"

#include <QJsonArray>

namespace nv::devcloud {

namespace {

QJsonObject itemJson(const Item& item) {
    return {
        {"id", item.id}, {"filename", item.filename}, {"status", item.status}, {"machineId", item.machineId}};
}

QJsonObject okBody() {
    return {{"ok", true}};
}

// The body as a JSON object; answers 400 itself when it is not one. An empty body counts as {}.
std::optional<QJsonObject> body(const Request& request, Reply& reply) {
    if (request.body.trimmed().isEmpty())
        return QJsonObject{};
    // An empty result means that the error has already been answered, so a handler must return at
    // once and not use the reply again.
    auto object = request.jsonObject();
    if (!object)
        reply.error(400, QStringLiteral("the body must be a JSON object"));
    return object;
}

// Tells a field that was not given from one that is empty: a missing field, a number or null gives
// nullopt, while "" comes back as a given, empty text.
std::optional<QString> optionalText(const QJsonObject& json, const char* key) {
    if (!json.value(key).isString())
        return std::nullopt;
    return json.value(key).toString();
}

} // namespace

// The handlers capture the server and the state by reference, so both must outlive the registered
// routes.
void addControlRoutes(HttpServer& server, CloudState& state) {
    // Faults and the request log belong to the server and not to CloudState, so state.reset() does
    // not reach them and they are cleared here one by one.
    server.route("POST", "/control/reset", [&server, &state](const Request&, Reply&& reply) {
        state.reset();
        server.faults().clear();
        server.log().clear();
        withdrawUpdateRelease(server);
        reply.json(200, okBody());
    });

    server.route("GET", "/control/state",
                 [&state](const Request&, Reply&& reply) { reply.json(200, state.toJson()); });

    server.route("POST", "/control/pairing-code", [&state](const Request&, Reply&& reply) {
        reply.json(200, QJsonObject{{"code", state.newPairingCode()}});
    });

    server.route("POST", "/control/device", [&state](const Request& request, Reply&& reply) {
        const auto json = body(request, reply);
        if (!json)
            return;
        const QString machineId = json->value("machineId").toString();
        // The machine is checked before the device is added, so a 404 leaves no half-made device
        // and does not replace an existing one with the same token.
        if (!machineId.isEmpty() && !state.machine(machineId)) {
            reply.error(404, QStringLiteral("no such machine"));
            return;
        }
        Device& device = state.addDevice(json->value("token").toString(),
                                         json->value("name").toString(QStringLiteral("Test device")),
                                         QStringLiteral("desktop"));
        if (!machineId.isEmpty())
            state.bind(device, machineId);
        // The token is read back from the device because addDevice makes up a random one when the
        // request gives none.
        reply.json(200, QJsonObject{{"deviceToken", device.token}});
    });

    server.route("POST", "/control/machines", [&state](const Request& request, Reply&& reply) {
        const auto json = body(request, reply);
        if (!json)
            return;
        const QString name = json->value("name").toString();
        const QString format = json->value("format").toString();
        // A missing field or one that is not text reads as empty and is refused too. The format is
        // not compared with any list here.
        if (name.isEmpty() || format.isEmpty()) {
            reply.error(400, QStringLiteral("name and format are required"));
            return;
        }
        reply.json(200, QJsonObject{{"machine", machineJson(state.addMachine(name, format))}});
    });

    server.route("POST", "/control/machines/{}", [&state](const Request& request, Reply&& reply) {
        const auto json = body(request, reply);
        if (!json)
            return;
        Machine* machine = state.machine(request.params.value(0));
        if (!machine) {
            reply.error(404, QStringLiteral("no such machine"));
            return;
        }
        // Fields that are not given keep their present value, so {"name": "B"} renames the machine
        // and leaves its format. An empty text does count as given and overwrites.
        state.renameMachine(*machine, optionalText(*json, "name").value_or(machine->name),
                            optionalText(*json, "format").value_or(machine->format));
        reply.json(200, QJsonObject{{"machine", machineJson(*machine)}});
    });

    server.route("DELETE", "/control/machines/{}", [&state](const Request& request, Reply&& reply) {
        // removeMachine accepts an unknown id without complaint, so the 404 has to come from here.
        if (!state.machine(request.params.value(0))) {
            reply.error(404, QStringLiteral("no such machine"));
            return;
        }
        state.removeMachine(request.params.value(0));
        reply.json(200, okBody());
    });

    server.route("POST", "/control/bind", [&state](const Request& request, Reply&& reply) {
        const auto json = body(request, reply);
        if (!json)
            return;
        Device* device = state.device(json->value("token").toString());
        if (!device) {
            reply.error(404, QStringLiteral("no such device"));
            return;
        }
        const QString machineId = json->value("machineId").toString();
        // An empty or missing machineId passes this check on purpose of unbinding: bind then
        // clears the device's machine.
        if (!machineId.isEmpty() && !state.machine(machineId)) {
            reply.error(404, QStringLiteral("no such machine"));
            return;
        }
        state.bind(*device, machineId);
        reply.json(200, okBody());
    });

    server.route("POST", "/control/orders", [&state](const Request& request, Reply&& reply) {
        const auto json = body(request, reply);
        if (!json)
            return;
        const Machine* machine = state.machine(json->value("machineId").toString());
        if (!machine) {
            reply.error(404, QStringLiteral("no such machine"));
            return;
        }
        const auto filename = optionalText(*json, "filename");
        if (!filename) {
            reply.error(400, QStringLiteral("filename is required"));
            return;
        }
        QByteArray content;
        // The content has three sources in falling order: contentBase64, a named sample, and a
        // design generated for the machine's format. When both fields are given, sample is
        // ignored.
        if (const auto encoded = optionalText(*json, "contentBase64")) {
            const auto decoded = QByteArray::fromBase64Encoding(encoded->toLatin1());
            if (!decoded) {
                reply.error(400, QStringLiteral("contentBase64 is not base64"));
                return;
            }
            content = *decoded;
        } else if (const auto sample = optionalText(*json, "sample")) {
            const auto requested = requestedSample(*filename, *sample);
            if (!requested) {
                reply.error(400, QStringLiteral("sample must be pes, dst, exp, jef, vp3, xxx or html"));
                return;
            }
            content = *requested;
        } else {
            content = sampleDesign(*filename, machine->format);
        }
        const auto id = optionalText(*json, "id");
        // addItem does not look for duplicates, and a lookup by id returns the first match, so a
        // second item with the same id could not be reached. The check comes before addItem so
        // that a 409 adds nothing.
        if (id && state.item(*id)) {
            reply.error(409, QStringLiteral("id is taken"));
            return;
        }
        const Item& item =
            state.addItem(machine->id, *filename, content,
                          optionalText(*json, "status").value_or(QStringLiteral("queued")), id);
        reply.json(200, QJsonObject{{"item", itemJson(item)}});
    });

    server.route("POST", "/control/items/{}", [&state](const Request& request, Reply&& reply) {
        const auto json = body(request, reply);
        if (!json)
            return;
        const QString id = request.params.value(0);
        Item* item = state.item(id);
        if (!item) {
            reply.error(404, QStringLiteral("no such item"));
            return;
        }
        const auto machineId = optionalText(*json, "machineId");
        // Unlike a device, an item cannot be left without a machine: an empty machineId is looked
        // up like any other and gets the 404, while a missing one keeps the item where it is.
        if (machineId && !state.machine(*machineId)) {
            reply.error(404, QStringLiteral("no such machine"));
            return;
        }
        state.editItem(*item, optionalText(*json, "filename"), optionalText(*json, "status"), machineId);
        // A move to another machine erases the item and appends a copy, so the item pointer may no
        // longer lead to it. The answer needs a new lookup by id, which a move does not change.
        reply.json(200, QJsonObject{{"item", itemJson(*state.item(id))}});
    });

    server.route("DELETE", "/control/items/{}", [&state](const Request& request, Reply&& reply) {
        // removeItem emits the changed signal even when nothing matches, so unknown ids are
        // stopped here.
        if (!state.item(request.params.value(0))) {
            reply.error(404, QStringLiteral("no such item"));
            return;
        }
        state.removeItem(request.params.value(0));
        reply.json(200, okBody());
    });

    server.route("POST", "/control/labels", [&state](const Request& request, Reply&& reply) {
        const auto json = body(request, reply);
        if (!json)
            return;
        const Item* item = state.item(json->value("itemId").toString());
        if (!item) {
            reply.error(404, QStringLiteral("no such item"));
            return;
        }
        // A missing size, or one that is not a number, becomes 100 by 150 mm, the same as the
        // defaults in Label. A given 0 or negative size is refused below and not replaced.
        const double width = json->value("widthMm").toDouble(100);
        const double height = json->value("heightMm").toDouble(150);
        if (!(width > 0) || !(height > 0)) {
            reply.error(400, QStringLiteral("widthMm and heightMm must be positive"));
            return;
        }
        // A label still waiting for this item is replaced, so posting twice leaves one pending
        // label, with the second size.
        const Label& label = state.addLabel(*item, width, height, json->value("noPdf").toBool(false));
        reply.json(200, QJsonObject{{"label", QJsonObject{{"itemId", label.itemId},
                                                          {"widthMm", label.widthMm},
                                                          {"heightMm", label.heightMm},
                                                          {"noPdf", label.noPdf}}}});
    });

    server.route("POST", "/control/settings", [&state](const Request& request, Reply&& reply) {
        const auto json = body(request, reply);
        if (!json)
            return;
        std::optional<bool> printsLabels;
        // The type is tested first so that a missing or wrongly typed field leaves the setting
        // alone, where toBool would turn it into false.
        if (json->value("printsLabels").isBool())
            printsLabels = json->value("printsLabels").toBool();
        std::optional<int> waitHoldMs;
        // Negative times are raised to 0, so -5 is stored as 0.
        if (json->value("waitHoldMs").isDouble())
            waitHoldMs = std::max(0, json->value("waitHoldMs").toInt());
        state.changeSettings(printsLabels, optionalText(*json, "labelMode"), waitHoldMs);
        // The settings are taken from the state after the change, so the answer shows all of them
        // and not just those that were sent.
        reply.json(200, QJsonObject{{"settings", state.toJson().value("settings")}});
    });

    server.route("POST", "/control/revoke", [&state](const Request& request, Reply&& reply) {
        const auto json = body(request, reply);
        if (!json)
            return;
        Device* device = state.device(json->value("token").toString());
        if (!device) {
            reply.error(404, QStringLiteral("no such device"));
            return;
        }
        // The device stays in the list with its flag set, so it can still be looked up and shows
        // as revoked in the state. Adding the same token again replaces it with a device that is
        // not revoked.
        state.revoke(*device);
        reply.json(200, okBody());
    });

    server.route("POST", "/control/faults", [&server](const Request& request, Reply&& reply) {
        const auto json = body(request, reply);
        if (!json)
            return;
        QString reason;
        // parse fills in the reason when it refuses, so the text is used in that branch alone.
        auto fault = FaultTable::parse(*json, &reason);
        if (!fault) {
            reply.error(400, reason);
            return;
        }
        server.faults().add(std::move(*fault));
        reply.json(200, okBody());
    });

    server.route("DELETE", "/control/faults", [&server](const Request&, Reply&& reply) {
        server.faults().clear();
        reply.json(200, okBody());
    });

    server.route("GET", "/control/requests", [&server](const Request&, Reply&& reply) {
        reply.json(200, QJsonObject{{"requests", server.log().toJson()}});
    });

    server.route("DELETE", "/control/requests", [&server](const Request&, Reply&& reply) {
        // Clears the log alone; unlike a reset, this keeps the state and the faults, so a test can
        // count requests from this point on.
        server.log().clear();
        reply.json(200, okBody());
    });
}

} // namespace nv::devcloud
