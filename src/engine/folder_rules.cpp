/*
 * Judges folders by comparing path text: whether one may serve as the machine's folder, and
 * whether it still sits on the drive recorded for it. protectedFolders gathers the roots for the
 * current user, and folderRefusal runs the given path and then its link target through refusalOf,
 * where the first matching rule supplies the reason. An empty string means no objection all the
 * way through. The helpers expect cleaned paths, so the refusal code passes folders and roots
 * through clean first.
 */
#include "folder_rules.h"

#include "platform/data_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace nv::engine {

namespace {

// The added slash keeps "/etc" from claiming "/etcetera". The root already ends in one, and "//"
// would match no cleaned path.
bool isAncestor(const QString& ancestor, const QString& path) {
    return ancestor == u"/" ? path.startsWith(u'/') : path.startsWith(ancestor + u'/');
}

// An unset root has to match nothing: with an empty one, isAncestor would look for a leading "/"
// and accept every absolute path.
bool sameOrInside(const QString& path, const QString& root) {
    return !root.isEmpty() && (path == root || isAncestor(root, path));
}

QString clean(const QString& path) {
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

// Hidden folders below the home folder hold keys, histories and the settings of other programs.
bool hiddenBelow(const QString& home, const QString& path) {
    if (home.isEmpty() || !isAncestor(home, path))
        return false;
    // For home "/home/u" and path "/home/u/work/.keys/a" this leaves "work/.keys/a", and the
    // second part matches. A home of "/" has just one character to skip.
    const QString below = path.mid(home == u"/" ? 1 : home.size() + 1);
    for (const QStringView part : QStringView(below).split(u'/'))
        if (part.startsWith(u'.'))
            return true;
    return false;
}

// The exceptions must come first: "/run/media/usb" also lies inside "/run" and would be refused as
// a system folder. "/run/media" itself is no exception, because isAncestor is strict there.
QString refusalOf(const QString& path, const ProtectedFolders& p) {
    for (const QString& allowed : p.allowedBelow)
        if (isAncestor(clean(allowed), path))
            return {};
    for (const QString& root : p.system)
        if (sameOrInside(path, clean(root)))
            return QStringLiteral("it is a system folder");
    if (sameOrInside(path, clean(p.dataDirectory)))
        return QStringLiteral("it holds this program's own data");
    for (const QString& root : p.userSettings)
        if (sameOrInside(path, clean(root)))
            return QStringLiteral("it holds your settings and program data");
    if (hiddenBelow(clean(p.home), path))
        return QStringLiteral("it holds your settings and program data");
    if (!p.home.isEmpty() && path == clean(p.home))
        return QStringLiteral("it is the home folder");
    return {};
}

} // namespace

DriveVerdict compareDrive(const DriveRecord& recorded, const DriveRecord& seen) {
    if (seen.mountRoot == recorded.mountRoot)
        return seen.id == recorded.id ? DriveVerdict::Same : DriveVerdict::Other;
    // Recorded at "/media/usb" and now seen at "/", the folder is a bare mount point; seen at
    // "/mnt/b", it is on another drive.
    if (isAncestor(seen.mountRoot, recorded.mountRoot))
        return DriveVerdict::NotMounted;
    return DriveVerdict::Other;
}

ProtectedFolders protectedFolders() {
    ProtectedFolders p;
    p.home = QDir::homePath();
    // "/" itself is refused on its own; the temporary folder stays allowed.
    p.system = {QStringLiteral("/etc"),   QStringLiteral("/usr"),    QStringLiteral("/bin"),
                QStringLiteral("/sbin"),  QStringLiteral("/lib"),    QStringLiteral("/lib32"),
                QStringLiteral("/lib64"), QStringLiteral("/boot"),   QStringLiteral("/dev"),
                QStringLiteral("/proc"),  QStringLiteral("/sys"),    QStringLiteral("/var"),
                QStringLiteral("/run"),   QStringLiteral("/System"), QStringLiteral("/Library")};
    // Where some desktops mount removable drives, under a system folder.
    p.allowedBelow = {QStringLiteral("/run/media")};
    for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation,
                                QStandardPaths::GenericCacheLocation})
        p.userSettings.append(QStandardPaths::writableLocation(location));
    // An unset variable and an empty one both give the default below the home folder.
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    p.userSettings.append(state.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/state")
                                          : QString::fromLocal8Bit(state));
    p.dataDirectory = platform::dataDirectory();
    return p;
}

QString folderRefusal(const QString& folder, const QString& resolved, const ProtectedFolders& protectedOnes) {
    const QString given = clean(folder);
    if (given == u"/")
        return QStringLiteral("it is the root folder");
    if (QString why = refusalOf(given, protectedOnes); !why.isEmpty())
        return why;
    const QString target = clean(resolved);
    if (target == u"/")
        return QStringLiteral("it is the root folder");
    // A link "/home/u/out" to "/etc/x" passes the first test and is refused here. An empty target
    // leaves the verdict on the given path standing.
    return target.isEmpty() || target == given ? QString() : refusalOf(target, protectedOnes);
}

QString folderRefusal(const QString& folder, const ProtectedFolders& protectedOnes) {
    return folderRefusal(folder, QFileInfo(clean(folder)).canonicalFilePath(), protectedOnes);
}

} // namespace nv::engine
