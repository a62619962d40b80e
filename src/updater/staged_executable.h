#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace nv::updater {

// Where the version that an update replaced is kept until the new one has started.
QString previousVersionPath(const QString& executablePath);

// Whether the folder of the installed program (links followed) is the user's to write: the system must
// allow it (no read-only mount) and the folder's mode must grant it, even to root, who could write
// anyway. A folder closed to writes says that someone else installs the program. Touches the disk.
bool programFolderWritable(const QString& executablePath);

// A new version of the program file, staged beside the installed one under a hidden name, and its
// installation. The installed program is never left broken: the swap is one rename, the replaced
// version is kept as previousVersionPath(), and any failure puts everything back as it was. The staged
// file is removed unless it was installed.
class StagedExecutable {
public:
    // The points of `install` after which a failure must roll back; tests fail there on purpose.
    enum class Step { Begin, PreviousKept, Swapped };
    using StepHook = std::function<void(Step)>;

    // Creates the staged file. Throws ServiceError before anything is fetched when the program's folder
    // cannot take it (a system installation, a read-only medium) or the program file is missing.
    explicit StagedExecutable(const QString& executablePath);
    ~StagedExecutable();
    StagedExecutable(const StagedExecutable&) = delete;
    StagedExecutable& operator=(const StagedExecutable&) = delete;

    // Writes the new version, flushes it to the medium and makes it executable (0755). Only bytes whose
    // signature was verified are handed to it.
    void write(QByteArrayView contents);
    // Keeps the installed version, swaps the new one in and flushes the folder; rolls back and throws
    // ServiceError on failure.
    void install(const StepHook& hook = {});

private:
    QString m_executablePath;
    QString m_stagedPath;
    int m_fd = -1;
    bool m_installed = false;
};

} // namespace nv::updater
