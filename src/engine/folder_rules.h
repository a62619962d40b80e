#pragma once

#include <QString>
#include <QStringList>

namespace nv::engine {

// The drive a folder was last seen on: where its file system was mounted and the identity that
// survives unmounting.
struct DriveRecord {
    QString mountRoot;
    QString id;
    friend bool operator==(const DriveRecord&, const DriveRecord&) = default;
};

enum class DriveVerdict {
    Same,       // the drive recorded for the folder
    Other,      // another drive, mounted where the recorded one was (drives in rotation)
    NotMounted, // the folder now sits on the file system its drive was mounted on: a bare mount point
};

// Compares the drive that holds the folder now with the one recorded for it.
DriveVerdict compareDrive(const DriveRecord& recorded, const DriveRecord& seen);

// Folders that may never be the machine's folder, each with everything inside it (the home folder
// only itself, and every hidden folder below it), except what lies below a folder of `allowedBelow`.
struct ProtectedFolders {
    QString home;             // the home folder itself: folders below it stay allowed
    QStringList system;       // "/", "/etc", "/usr" and the like: nothing below them either
    QStringList userSettings; // configuration, data, cache and state roots
    QString dataDirectory;    // the program's own
    QStringList allowedBelow; // folders strictly below these stay allowed, wherever they lie
};

// The folders of this computer, for the user running the program.
ProtectedFolders protectedFolders();

// Why `folder` may not be the machine's folder ("it is the home folder", …), or empty when it may.
// Compared as given and with links resolved. Resolving links touches the drive: on the main thread,
// use the form below with the path the file thread resolved.
QString folderRefusal(const QString& folder, const ProtectedFolders& protectedOnes);
// The same with the links already resolved to `resolved`; empty: compared only as given.
QString folderRefusal(const QString& folder, const QString& resolved, const ProtectedFolders& protectedOnes);

} // namespace nv::engine
