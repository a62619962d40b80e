#pragma once

#include "self_updater.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace nv::updater {

// What the release endpoint is asked about: this build's platform and version.
struct ReleaseTarget {
    QString target;                    // "linux", "darwin", "windows"
    QString arch;                      // "x86_64", "aarch64", ...
    std::optional<QString> bundleType; // how the program was installed, when known
    QString currentVersion;
};

// This computer's target and architecture names as release descriptions use them.
QString hostReleaseTarget();
QString hostReleaseArchitecture();

// The endpoint with its placeholders ({{target}}, {{arch}}, {{current_version}}, {{bundle_type}}, also
// percent-encoded) filled in.
QString releaseRequestUrl(const QString& endpoint, const ReleaseTarget& target);

// The member names of a `platforms` object that are tried for this build, in order.
QStringList releasePlatformKeys(const ReleaseTarget& target);

// Reads the endpoint's answer: none when it has no release newer than the running version, else the
// release. Throws ServiceError with the updater's failure texts.
std::optional<Update> readReleaseResponse(int status, const QByteArray& body, const ReleaseTarget& target);

// The trusted comment release packages are signed with: the program, the version, and the target and
// architecture, e.g. "nordvane-link 1.5.0 linux-x86_64".
QString signedReleaseComment(const QString& version, const ReleaseTarget& target);

// Accepts the verified trusted comment of a package only when it names this program, the release's
// version and this build's target and architecture, and that version is newer than the running one.
// The release description itself is unsigned: its `version` alone proves nothing. Throws ServiceError.
void checkSignedRelease(const QByteArray& trustedComment, const Update& update, const ReleaseTarget& target);

// A semantic version (major.minor.patch, optional pre-release and build parts) ordered by precedence.
class SemanticVersion {
public:
    static std::optional<SemanticVersion> parse(QStringView text);

    // Negative, zero or positive as this version precedes, equals or follows `other`; the build part
    // takes no part.
    int compare(const SemanticVersion& other) const;

private:
    quint64 m_major = 0;
    quint64 m_minor = 0;
    quint64 m_patch = 0;
    QStringList m_preRelease;
};

} // namespace nv::updater
