#include "leftovers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>
#include <unistd.h>

namespace nv::platform {

namespace {

void removeOld(const QString& dir, const QRegularExpression& pattern, qint64 nowMs, QStringList& removed) {
    if (dir.isEmpty())
        return;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!pattern.match(name).hasMatch())
            continue;
        const QString path = QDir(dir).filePath(name);
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const qint64 changedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (nowMs - changedMs > kLeftoverAgeMs && ::unlink(native.constData()) == 0)
            removed.append(path);
    }
}

} // namespace

QStringList removeLeftovers(const LeftoverPlaces& places, qint64 nowMs) {
    QStringList removed;
    removeOld(places.folder, QRegularExpression(QStringLiteral("^\\.nordvane-\\d+-\\d+\\.part$")), nowMs,
              removed);
    removeOld(places.tempDir, QRegularExpression(QStringLiteral("^nordvane-label-\\d+-\\d+\\.pdf$")), nowMs,
              removed);
    if (!places.programPath.isEmpty()) {
        const QFileInfo program(places.programPath);
        const QString staged = QStringLiteral("^\\.") + QRegularExpression::escape(program.fileName()) +
                               QStringLiteral("\\.update-[A-Za-z0-9]{6}$");
        removeOld(program.absolutePath(), QRegularExpression(staged), nowMs, removed);
    }
    return removed;
}

void removeLeftoversInBackground(LeftoverPlaces places) {
    // Fire and forget: the global pool finishes the job before the program ends.
    (void)QtConcurrent::run(
        [places = std::move(places)] { removeLeftovers(places, QDateTime::currentMSecsSinceEpoch()); });
}

LeftoverPlaces leftoverPlaces(const QString& folder) {
    return {folder, QDir::tempPath(), QCoreApplication::applicationFilePath()};
}

} // namespace nv::platform
