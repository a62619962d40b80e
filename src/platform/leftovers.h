#pragma once

#include <QString>
#include <QStringList>

namespace nv::platform {

// Where the program leaves temporary files of its own naming when it is stopped half-way: the
// mirrored folder (the file writer's hidden ".nordvane-<pid>-<n>.part"), the temporary folder (label
// PDFs "nordvane-label-<pid>-<n>.pdf") and the program's own folder (update staging files
// ".<program>.update-XXXXXX").
struct LeftoverPlaces {
    QString folder; // empty: none chosen
    QString tempDir;
    QString programPath;
};

// Files that are in use are younger than this.
constexpr qint64 kLeftoverAgeMs = 10 * 60 * 1000;

// Removes the regular files of those names whose last change is more than `kLeftoverAgeMs` before
// `nowMs`; never a link, a folder or any other name. Answers the paths removed.
QStringList removeLeftovers(const LeftoverPlaces& places, qint64 nowMs);

// The same on a thread of its own with the current time; the caller does not wait. Skipped while an
// earlier round is still under way.
void removeLeftoversInBackground(LeftoverPlaces places);

// The temporary folder and this program, with `folder`.
LeftoverPlaces leftoverPlaces(const QString& folder);

} // namespace nv::platform
