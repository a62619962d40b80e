/*
 * Builds the release request, reads the answer and decides whether it offers a newer version for
 * this platform. releaseRequestUrl() fills in the endpoint, readReleaseResponse() turns the JSON
 * into an Update, and checkSignedRelease() later compares the signed comment with that Update.
 * Both of the latter order versions with SemanticVersion, so an equal or older release is turned
 * down at either step. Bad input is thrown as ServiceError, while an empty optional means there is
 * nothing to install.
 */
#include "release_target.h"

#include "async/service_error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace nv::updater {

namespace {

constexpr qsizetype kQuotedLimit = 80;

[[noreturn]] void failDeserialize(const QString& reason) {
    throw async::ServiceError(QStringLiteral("failed to deserialize update response: ") + reason);
}

// A value from the response, quoted for a message and cut short so a hostile answer stays readable.
QString quoted(const QString& value) {
    // Counts UTF-16 units: a value of 100 shows its first 80 and "…", one of exactly 80 is shown
    // whole.
    const QString shown =
        value.size() > kQuotedLimit ? value.first(kQuotedLimit) + QStringLiteral("…") : value;
    return u'"' + shown + u'"';
}

// A missing field and a JSON null both give nothing, any other type but a string throws. An empty
// string counts as set.
std::optional<QString> optionalString(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        failDeserialize(QStringLiteral("invalid type for `%1`, expected a string").arg(name));
    return value.toString();
}

// RFC 3339, as release descriptions write `pub_date` ("2026-06-01T12:00:00Z", "…+02:00").
QDateTime readPubDate(const QString& text) {
    // Groups 1 to 6 are date and time, 7 the fraction, 8 the Z, 9 to 11 the sign, hours and
    // minutes of an offset. The code below uses these numbers, so a new capturing group would
    // shift them.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        throw async::ServiceError(
            QStringLiteral("invalid value for `pub_date`: expected an RFC 3339 date and time, found ") +
            quoted(text));
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    // The fraction is cut or padded to three digits: "5" becomes 500 ms, "123456" becomes 123 ms
    // without rounding.
    const int ms =
        match.capturedView(7).isEmpty() ? 0 : match.captured(7).left(3).leftJustified(3, u'0').toInt();
    const QTime time(number(4), number(5), number(6), ms);
    int offsetSeconds = 0;
    // No Z means a numeric offset. "+02:00" gives (2 * 60 + 0) * 60 = 7200 seconds, so 12:00 there
    // is stored as 10:00 UTC.
    if (match.capturedView(8).isEmpty()) {
        if (number(10) > 23 || number(11) > 59)
            throw async::ServiceError(
                QStringLiteral("invalid value for `pub_date`: invalid time zone offset in ") + quoted(text));
        offsetSeconds = (number(10) * 60 + number(11)) * 60 * (match.capturedView(9) == u'-' ? -1 : 1);
    }
    // The pattern checks only digits and places; a date such as 2026-02-30 or a time with second
    // 60 is caught here.
    if (!date.isValid() || !time.isValid())
        throw async::ServiceError(QStringLiteral("invalid value for `pub_date`: no such date and time: ") +
                                  quoted(text));
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

QString replacePlaceholder(QString text, const QString& name, const QString& value) {
    text.replace(QStringLiteral("{{") + name + QStringLiteral("}}"), value);
    // The braces may already be percent-encoded in the endpoint. Case is ignored because %7b and
    // %7B mean the same character.
    text.replace(QStringLiteral("%7B%7B") + name + QStringLiteral("%7D%7D"), value, Qt::CaseInsensitive);
    return text;
}

// Compares with ASCII ranges on purpose: QChar's own letter and digit tests also accept other
// scripts, which semantic versions do not allow.
bool isIdentifierCharacter(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-';
}

// True for an empty identifier as well, so callers have to rule that out themselves.
bool isNumeric(QStringView identifier) {
    return std::all_of(identifier.begin(), identifier.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when
// `numericNoLeadingZero` (pre-release parts; build parts allow them).
bool validIdentifiers(const QStringList& identifiers, bool numericNoLeadingZero) {
    // For a pre-release "rc.1", "0" and "0a" pass, while "01" fails. Splitting an empty text gives
    // one empty identifier, so "1.0.0-" is refused too.
    for (const QString& identifier : identifiers) {
        if (identifier.isEmpty() || !std::all_of(identifier.begin(), identifier.end(), isIdentifierCharacter))
            return false;
        if (numericNoLeadingZero && isNumeric(identifier) && identifier.size() > 1 &&
            identifier.front() == u'0')
            return false;
    }
    return true;
}

// Accepts "0" and "10" but not "01" or an empty part. A number beyond 64 bits also gives nothing,
// which makes the whole version invalid instead of wrapping round.
std::optional<quint64> coreNumber(QStringView text) {
    if (text.isEmpty() || !isNumeric(text) || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// Numeric identifiers have no leading zeros, so the longer one is the larger.
int compareNumeric(const QString& a, const QString& b) {
    // "9" against "10" is decided by length, 1 against 2. Without a conversion to an integer,
    // identifiers of any length compare without overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

QString hostReleaseTarget() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QString hostReleaseArchitecture() {
    // Translates Qt's names into the ones used in release addresses and platform keys. Others,
    // such as x86_64, are the same in both and pass through.
    const QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == QLatin1String("arm64"))
        return QStringLiteral("aarch64");
    if (cpu == QLatin1String("i386"))
        return QStringLiteral("i686");
    if (cpu == QLatin1String("arm"))
        return QStringLiteral("armv7");
    return cpu;
}

QString releaseRequestUrl(const QString& endpoint, const ReleaseTarget& target) {
    // With target linux and arch x86_64, "/{{target}}/{{arch}}" becomes "/linux/x86_64". An
    // endpoint without placeholders comes out unchanged.
    QString url = replacePlaceholder(endpoint, QStringLiteral("current_version"), target.currentVersion);
    url = replacePlaceholder(url, QStringLiteral("target"), target.target);
    url = replacePlaceholder(url, QStringLiteral("arch"), target.arch);
    return replacePlaceholder(url, QStringLiteral("bundle_type"),
                              target.bundleType.value_or(QStringLiteral("unknown")));
}

QStringList releasePlatformKeys(const ReleaseTarget& target) {
    // The order matters, as readReleaseResponse() takes the first key it finds. With bundle type
    // deb, "linux-x86_64-deb" is tried before the general "linux-x86_64".
    const QString base = target.target + u'-' + target.arch;
    if (target.bundleType)
        return {base + u'-' + *target.bundleType, base};
    return {base};
}

std::optional<Update> readReleaseResponse(int status, const QByteArray& body, const ReleaseTarget& target) {
    // 204 is the endpoint's way to say there is no update; it has no body, so it must be handled
    // before the JSON is parsed.
    if (status == 204)
        return std::nullopt;
    if (status < 200 || status > 299)
        throw async::ServiceError(
            QStringLiteral("update endpoint did not respond with a successful status code"));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        failDeserialize(parseError.errorString() + QStringLiteral(" at offset ") +
                        QString::number(parseError.offset));
    if (!document.isObject())
        failDeserialize(QStringLiteral("expected a JSON object"));
    const QJsonObject release = document.object();

    Update update;
    update.currentVersion = target.currentVersion;
    const auto version = optionalString(release, QStringLiteral("version"));
    if (!version)
        failDeserialize(QStringLiteral("missing field `version`"));
    const auto releaseVersion = SemanticVersion::parse(*version);
    if (!releaseVersion)
        failDeserialize(QStringLiteral("`version` is not a semantic version: ") + quoted(*version));
    // Kept as the server wrote it, because checkSignedRelease() compares this text character by
    // character with the signed comment.
    update.version = *version;
    update.notes = optionalString(release, QStringLiteral("notes")).value_or(QString());

    const QJsonValue pubDate = release.value(QStringLiteral("pub_date"));
    if (pubDate.isString())
        update.pubDate = readPubDate(pubDate.toString());
    else if (!pubDate.isUndefined() && !pubDate.isNull())
        throw async::ServiceError(QStringLiteral("invalid value for `pub_date`: expected a string"));

    // The package location: at the top level, or per platform.
    QJsonObject location = release;
    const QJsonValue platforms = release.value(QStringLiteral("platforms"));
    const QJsonValue topUrl = release.value(QStringLiteral("url"));
    // A `url` at the top level wins and `platforms` is then ignored; a null one counts as absent.
    // The signature is read from the same object as the url, so the two cannot come from different
    // entries.
    const bool topLevel = !topUrl.isUndefined() && !topUrl.isNull();
    if (!topLevel && !platforms.isUndefined() && !platforms.isNull()) {
        if (!platforms.isObject())
            failDeserialize(QStringLiteral("invalid type for `platforms`, expected an object"));
        const QStringList keys = releasePlatformKeys(target);
        const auto found = std::find_if(
            keys.begin(), keys.end(), [&](const QString& key) { return platforms.toObject().contains(key); });
        if (found == keys.end()) {
            QStringList names;
            for (const QString& key : keys)
                names.append(u'`' + key + u'`');
            throw async::ServiceError(
                QStringLiteral("none of the platforms %1 was found in the `platforms` object of the "
                               "updater response")
                    .arg(names.join(QStringLiteral(", "))));
        }
        const QJsonValue entry = platforms.toObject().value(*found);
        if (!entry.isObject())
            failDeserialize(QStringLiteral("invalid type for platform `%1`, expected an object").arg(*found));
        location = entry.toObject();
    }

    const auto url = optionalString(location, QStringLiteral("url"));
    if (!url)
        throw async::ServiceError(QStringLiteral("the `url` field was not set on the updater response"));
    // Strict mode keeps Qt from repairing a malformed address. An address without a scheme, such
    // as "files/app", is relative and refused, since there is no base to resolve it against.
    const QUrl parsedUrl(*url, QUrl::StrictMode);
    if (!parsedUrl.isValid() || parsedUrl.isRelative())
        failDeserialize(QStringLiteral("`url` is not a valid URL: ") + quoted(*url));
    // Only its presence is checked here; parseMinisignSignature() reads it when the update is
    // installed.
    const auto signature = optionalString(location, QStringLiteral("signature"));
    if (!signature)
        throw async::ServiceError(
            QStringLiteral("the `signature` field was not set on the updater response"));
    update.url = *url;
    update.signature = *signature;

    const auto running = SemanticVersion::parse(target.currentVersion);
    if (!running)
        throw async::ServiceError(QStringLiteral("the running version is not a semantic version: ") +
                                  quoted(target.currentVersion));
    // Compared last, so a malformed answer is reported even when it offers nothing new. Running
    // 1.4.0, both 1.4.0 and 1.4.0-rc.1 give no update, while 1.4.1 does.
    if (releaseVersion->compare(*running) <= 0)
        return std::nullopt;
    return update;
}

QString signedReleaseComment(const QString& version, const ReleaseTarget& target) {
    // Version 1.5.0 for linux and x86_64 ends in "1.5.0 linux-x86_64". Whoever signs a release
    // must write exactly this text as its trusted comment. The bundle type is not part of it.
    return QStringLiteral("nordvane-link ") + version + u' ' + target.target + u'-' + target.arch;
}

void checkSignedRelease(const QByteArray& trustedComment, const Update& update, const ReleaseTarget& target) {
    // The comment means something only after verifyMinisign() has accepted it, so that call comes
    // first. This comparison then ties the signed package to the version and platform it was
    // offered for; otherwise a correctly signed package of an older release could be installed
    // under a newer number.
    const QString comment = QString::fromUtf8(trustedComment);
    const QString expected = signedReleaseComment(update.version, target);
    // Throws on every call, which is why the checks below need no return after it.
    const auto mismatch = [&](const QString& what) {
        throw async::ServiceError(QStringLiteral("the signed version ") + quoted(comment) +
                                  QStringLiteral(" does not match ") + what);
    };
    if (comment != expected)
        mismatch(quoted(expected));
    // Checked again here so that the rule against equal or older versions holds whatever way the
    // Update was made.
    const auto signedVersion = SemanticVersion::parse(update.version);
    const auto running = SemanticVersion::parse(target.currentVersion);
    if (!signedVersion || !running || signedVersion->compare(*running) <= 0)
        mismatch(QStringLiteral("a version newer than the running ") + target.currentVersion);
}

std::optional<SemanticVersion> SemanticVersion::parse(QStringView text) {
    QStringView rest = text;
    // Build metadata goes first because it may contain a dash: "1.0.0+a-b" has no pre-release. It
    // is validated and then dropped, so versions that differ only in it compare as equal.
    if (const qsizetype plus = rest.indexOf(u'+'); plus >= 0) {
        if (!validIdentifiers(rest.sliced(plus + 1).toString().split(u'.'), false))
            return std::nullopt;
        rest = rest.first(plus);
    }
    SemanticVersion version;
    // Only the first dash separates; later ones belong to the identifiers. "1.2.3-rc-1.4" has the
    // pre-release parts "rc-1" and "4".
    if (const qsizetype dash = rest.indexOf(u'-'); dash >= 0) {
        version.m_preRelease = rest.sliced(dash + 1).toString().split(u'.');
        if (!validIdentifiers(version.m_preRelease, true))
            return std::nullopt;
        rest = rest.first(dash);
    }
    const auto core = rest.split(u'.');
    if (core.size() != 3)
        return std::nullopt;
    const auto major = coreNumber(core[0]);
    const auto minor = coreNumber(core[1]);
    const auto patch = coreNumber(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.m_major = *major;
    version.m_minor = *minor;
    version.m_patch = *patch;
    return version;
}

// Gives -1, 0 or 1. The first differing number decides. With equal numbers, 1.0.0 against
// 1.0.0-rc.1 yields 1 - 0 = 1, so the release is the newer one.
int SemanticVersion::compare(const SemanticVersion& other) const {
    for (const auto& [a, b] : {std::pair{m_major, other.m_major}, std::pair{m_minor, other.m_minor},
                               std::pair{m_patch, other.m_patch}})
        if (a != b)
            return a < b ? -1 : 1;
    // A pre-release precedes its release.
    if (m_preRelease.isEmpty() || other.m_preRelease.isEmpty())
        return int(m_preRelease.isEmpty()) - int(other.m_preRelease.isEmpty());
    // Both sides have a pre-release from here on. The first differing identifier decides.
    for (qsizetype i = 0; i < std::min(m_preRelease.size(), other.m_preRelease.size()); ++i) {
        const QString& a = m_preRelease[i];
        const QString& b = other.m_preRelease[i];
        const bool aNumeric = isNumeric(a);
        const bool bNumeric = isNumeric(b);
        int order = 0;
        // Numeric identifiers go by value: rc.9 comes before rc.10, which a plain text comparison
        // would reverse.
        if (aNumeric && bNumeric)
            order = compareNumeric(a, b);
        else if (aNumeric != bNumeric)
            order = aNumeric ? -1 : 1; // numeric identifiers precede alphanumeric ones
        else
            order = a.compare(b);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    // All shared identifiers are equal, so the shorter list comes first: 1.0.0-rc precedes
    // 1.0.0-rc.1.
    if (m_preRelease.size() == other.m_preRelease.size())
        return 0;
    return m_preRelease.size() < other.m_preRelease.size() ? -1 : 1;
}

} // namespace nv::updater
