/*
 * Offers one published release to updating clients and lets control requests publish, inspect and
 * withdraw it. The handlers share a single ReleaseShelf owned by the server. An update check
 * compares the published version with the client's and answers either 204 or a description whose
 * URL leads to the download route. addUpdateRoutes must have run before withdrawUpdateRelease has
 * a shelf to empty.
 */
#include "update_routes.h"

#include "http_server.h"

#include <QJsonValue>
#include <QObject>

#include <algorithm>
#include <optional>

namespace nv::devcloud {

namespace {

// The release as published: its fields are served as given, readable or not, so that tests can
// publish the faults a real server might make.
struct Release {
    QString version;
    QJsonValue notes;   // undefined: left out
    QJsonValue pubDate; // undefined: left out
    QByteArray package;
    // Base64 of the package's .minisig; a real release's trusted comment is
    // "nordvane-link <version> <target>-<arch>", which the updater checks against the release.
    QString signature;
    QString platform; // empty: `url` and `signature` at the top level, else under platforms[platform]
    bool omitUrl = false;
    bool omitSignature = false;
};

// Holds the release; a child of the server, so that a reset can find it.
class ReleaseShelf final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Empty until a release is published and again after it is withdrawn.
    std::optional<Release> release;
    // Counts for the current release; publishing or withdrawing sets it back to zero.
    int downloads = 0;
};

// Finds the shelf by its type, which relies on its Q_OBJECT macro, and returns null when the
// server has none.
ReleaseShelf* shelfOf(HttpServer& server) {
    return server.findChild<ReleaseShelf*>(QString(), Qt::FindDirectChildrenOnly);
}

// A semantic version, enough to tell whether a release is newer; the build part takes no part.
struct Version {
    QList<quint64> core;
    QStringList preRelease;
};

// "1.4.0-beta.2+77" loses "+77", then splits at the first dash into the core 1, 4, 0 and the
// pre-release "beta", "2". The build part must go first, since it may contain a dash itself.
std::optional<Version> parseVersion(QString text) {
    text = text.section(u'+', 0, 0);
    Version version;
    const qsizetype dash = text.indexOf(u'-');
    if (dash >= 0) {
        version.preRelease = text.mid(dash + 1).split(u'.');
        text = text.left(dash);
    }
    for (const QString& part : text.split(u'.')) {
        bool ok = false;
        version.core.append(part.toULongLong(&ok));
        // Rejects empty, non-numeric and overflowing parts, so "v1.2.3" and "1..3" are unreadable.
        if (!ok)
            return std::nullopt;
    }
    if (version.core.size() != 3)
        return std::nullopt;
    return version;
}

// Numbers compare by value, so "2" comes before "10", and a number comes before a word. Only the
// sign of the result has meaning.
int compareIdentifiers(const QString& a, const QString& b) {
    bool aNumeric = false;
    bool bNumeric = false;
    const quint64 aValue = a.toULongLong(&aNumeric);
    const quint64 bValue = b.toULongLong(&bNumeric);
    if (aNumeric && bNumeric)
        return aValue == bValue ? 0 : (aValue < bValue ? -1 : 1);
    if (aNumeric != bNumeric)
        return aNumeric ? -1 : 1;
    return a.compare(b);
}

// Strictly newer: equal versions give false. The core is compared number by number, with the
// running version on the left, so 1.10.0 is newer than 1.9.3 because 9 < 10.
bool newer(const Version& release, const Version& running) {
    if (release.core != running.core)
        return std::lexicographical_compare(running.core.begin(), running.core.end(), release.core.begin(),
                                            release.core.end());
    // A pre-release precedes its release.
    if (release.preRelease.isEmpty() || running.preRelease.isEmpty())
        return release.preRelease.isEmpty() && !running.preRelease.isEmpty();
    for (qsizetype i = 0; i < std::min(release.preRelease.size(), running.preRelease.size()); ++i) {
        if (const int order = compareIdentifiers(release.preRelease[i], running.preRelease[i]); order != 0)
            return order > 0;
    }
    // All shared identifiers are equal here, so the longer list is the later one: "beta.1" is
    // newer than "beta".
    return release.preRelease.size() > running.preRelease.size();
}

// Used both for the advertised URL and for the check in the download handler, so the two cannot
// drift apart.
QString packagePath(const Release& release) {
    return QStringLiteral("/downloads/nordvane-link-") + release.version;
}

// The package's address as the asking client reaches this server.
QString packageUrl(const Request& request, const Release& release) {
    // The Host header carries the port the client used, which keeps the URL right when the server
    // runs on a port other than 3030.
    const QByteArray host = request.header("Host");
    return QStringLiteral("http://") + QString::fromLatin1(host.isEmpty() ? "127.0.0.1:3030" : host) +
           packagePath(release);
}

QJsonObject description(const Request& request, const Release& release) {
    QJsonObject location;
    if (!release.omitUrl)
        location.insert("url", packageUrl(request, release));
    if (!release.omitSignature)
        location.insert("signature", release.signature);
    QJsonObject body{{"version", release.version}};
    // Undefined means that the key was absent when the release was published; an explicit null is
    // not undefined and is served as null.
    if (!release.notes.isUndefined())
        body.insert("notes", release.notes);
    if (!release.pubDate.isUndefined())
        body.insert("pub_date", release.pubDate);
    if (release.platform.isEmpty()) {
        for (auto it = location.begin(); it != location.end(); ++it)
            body.insert(it.key(), it.value());
    } else {
        body.insert("platforms", QJsonObject{{release.platform, location}});
    }
    return body;
}

std::optional<Release> readRelease(const QJsonObject& json, QString* reason) {
    Release release;
    // toString() gives an empty string for other JSON types, so a version sent as a number is
    // refused as missing.
    release.version = json.value("version").toString();
    if (release.version.isEmpty()) {
        *reason = QStringLiteral("version is required");
        return std::nullopt;
    }
    // The flag makes stray characters an error instead of skipping them. An absent package decodes
    // to an empty one and is accepted.
    const auto package = QByteArray::fromBase64Encoding(json.value("packageBase64").toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!package) {
        *reason = QStringLiteral("packageBase64 is not base64");
        return std::nullopt;
    }
    release.package = *package;
    release.notes = json.value("notes");
    release.pubDate = json.value("pub_date");
    release.signature = json.value("signature").toString();
    release.platform = json.value("platform").toString();
    release.omitUrl = json.value("omitUrl").toBool(false);
    release.omitSignature = json.value("omitSignature").toBool(false);
    return release;
}

} // namespace

void addUpdateRoutes(HttpServer& server) {
    // The server owns both the shelf and the handlers, so the plain pointer they capture needs no
    // cleanup here.
    auto* shelf = new ReleaseShelf(&server);

    server.route("GET", "/api/updates/{}/{}/{}", [shelf](const Request& request, Reply&& reply) {
        const auto& release = shelf->release;
        if (!release) {
            reply.send(204, {}, {});
            return;
        }
        const auto published = parseVersion(release->version);
        // The third "{}" of the route is the version the client is running.
        const auto running = parseVersion(request.params.value(2));
        // An unreadable version is served, for the asking program to refuse.
        if (published && running && !newer(*published, *running)) {
            reply.send(204, {}, {});
            return;
        }
        reply.json(200, description(request, *release));
    });

    server.route("GET", "/downloads/{}", [shelf](const Request& request, Reply&& reply) {
        const auto& release = shelf->release;
        if (!release || request.path != packagePath(*release)) {
            reply.error(404, QStringLiteral("no such package"));
            return;
        }
        // Counted before the answer is written, so a download that a fault cuts short is included.
        ++shelf->downloads;
        reply.send(200, release->package, "application/octet-stream");
    });

    server.route("POST", "/control/update/release", [shelf](const Request& request, Reply&& reply) {
        const auto json = request.jsonObject();
        if (!json) {
            reply.error(400, QStringLiteral("the body must be a JSON object"));
            return;
        }
        QString reason;
        // Parsed into a local first, so a refused body leaves the earlier release and its count
        // untouched.
        auto release = readRelease(*json, &reason);
        if (!release) {
            reply.error(400, reason);
            return;
        }
        shelf->release = std::move(release);
        shelf->downloads = 0;
        reply.json(200, QJsonObject{{"release", description(request, *shelf->release)}});
    });

    server.route("GET", "/control/update/release", [shelf](const Request& request, Reply&& reply) {
        QJsonObject body{{"downloads", shelf->downloads}};
        if (shelf->release)
            body.insert("release", description(request, *shelf->release));
        reply.json(200, body);
    });

    server.route("DELETE", "/control/update/release", [&server](const Request&, Reply&& reply) {
        withdrawUpdateRelease(server);
        reply.json(200, QJsonObject{{"ok", true}});
    });
}

// Empties the shelf but does not delete it, because the route handlers keep pointing at it.
void withdrawUpdateRelease(HttpServer& server) {
    if (ReleaseShelf* shelf = shelfOf(server)) {
        shelf->release.reset();
        shelf->downloads = 0;
    }
}

} // namespace nv::devcloud

#include "update_routes.moc"
