// The release description the update endpoint answers, and the versions in it.
#include "async/service_error.h"
#include "require.h"
#include "updater/release_target.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

using namespace nv::async;
using namespace nv::updater;

using nv::fuzz::require;

namespace {

// Text that does not parse is skipped. Anything that parses must equal itself, and swapping the
// operands must exactly negate the result: if compare gives 1 one way, it must give -1 the other.
void checkVersionOrder(const QString& text) {
    static const SemanticVersion reference = *SemanticVersion::parse(u"1.4.3-rc.1");
    const auto version = SemanticVersion::parse(text);
    if (!version)
        return;
    require(version->compare(*version) == 0);
    require(version->compare(reference) == -reference.compare(*version));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const SemanticVersion running = *SemanticVersion::parse(u"1.4.3");
    const ReleaseTarget targets[] = {
        {QStringLiteral("linux"), QStringLiteral("x86_64"), std::nullopt, QStringLiteral("1.4.3")},
        {QStringLiteral("darwin"), QStringLiteral("aarch64"), QStringLiteral("app"), QStringLiteral("1.4.3")},
    };
    // Both targets report 1.4.3, the same version as `running`. Only ServiceError counts as a
    // proper refusal; another exception type escapes and ends the run as a crash.
    for (const ReleaseTarget& target : targets) {
        try {
            if (const auto update = readReleaseResponse(200, body, target)) {
                const auto version = SemanticVersion::parse(update->version);
                // The offered version must parse and be strictly newer, so an answer that offers
                // 1.4.3 again must not come back as an update.
                require(version && version->compare(running) > 0 && !update->url.isEmpty());
            }
        } catch (const ServiceError&) {
        }
    }
    // The raw input goes in as a version too, so the version parser is reached without valid JSON
    // around it.
    checkVersionOrder(QString::fromUtf8(body));
    checkVersionOrder(QJsonDocument::fromJson(body).object().value(u"version").toString());
    return 0;
}
