/*
 * Temporary files abandoned by an interrupted run are found by name and age and then deleted. Each
 * place is paired with its own anchored name pattern, and one helper lists that folder without
 * descending into subfolders. The background entry point runs the same sweep with the current
 * time, guarded by a flag that lets one round run at once.
 */
#include "leftovers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

namespace nv::platform {

namespace {

void removeOld(const QString& dir, const QRegularExpression& pattern, qint64 nowMs, QStringList& removed) {
    // QDir treats an empty path as the current directory, which would otherwise be swept.
    if (dir.isEmpty())
        return;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!pattern.match(name).hasMatch())
            continue;
        const QString path = QDir(dir).filePath(name);
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        // The listing includes links to files; lstat looks at the link itself, so it fails the
        // regular-file test and stays.
        if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const qint64 changedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        // A file aged exactly 600000 ms stays, as does one dated in the future, whose age is
        // negative. A failed unlink is left out of the result.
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
        // Escaping keeps a dot in the program's name literal. For a program "app",
        // ".app.update-a1B2c3" matches.
        const QString staged = QStringLiteral("^\\.") + QRegularExpression::escape(program.fileName()) +
                               QStringLiteral("\\.update-[A-Za-z0-9]{6}$");
        removeOld(program.absolutePath(), QRegularExpression(staged), nowMs, removed);
    }
    return removed;
}

void removeLeftoversInBackground(LeftoverPlaces places) {
    // A thread of its own, never the global pool: a drive that hangs under it holds up nothing else,
    // and while it does, later rounds are skipped instead of piling up. Its pool finishes the job
    // before the program ends.
    static QThreadPool pool;
    static std::atomic<bool> busy{false};
    pool.setMaxThreadCount(1);
    // Testing and setting in one step means two callers cannot both start a round.
    if (busy.exchange(true))
        return;
    (void)QtConcurrent::run(&pool, [places = std::move(places)] {
        removeLeftovers(places, QDateTime::currentMSecsSinceEpoch());
        busy = false;
    });
}

LeftoverPlaces leftoverPlaces(const QString& folder) {
    return {folder, QDir::tempPath(), QCoreApplication::applicationFilePath()};
}

} // namespace nv::platform
