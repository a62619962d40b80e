#pragma once

#include <nv/commands.h>
#include <nv/result.h>

#include <QByteArray>
#include <QString>

#include <vector>

// The page's only access to the file system. Failures read: the path as passed, ": ", and the
// system's text for the error number followed by " (os error N)".
namespace nv::host::files {

// Replaces the file at `path` with `data` so that the file is either the old one or the complete new
// one, even when the medium is pulled or the write fails: the data goes to a hidden temporary file in
// the same folder, is flushed to the device and renamed over `path`. The folder must exist. A file
// at `path` without write permission is left as it is and fails with EACCES, as writing into it would.
Result<void> write_file(const QString& path, const QByteArray& data);

// The most read_file takes: the largest design file the cloud may send.
inline constexpr qsizetype kReadFileLimitBytes = 256 * 1024 * 1024;

// The content of the regular file at `path`. A link there is not followed and fails with ELOOP, a
// folder with EISDIR, anything else that is not a regular file with EINVAL, and a file larger than
// `limit` with EFBIG, before anything is read.
Result<QByteArray> read_file(const QString& path, qsizetype limit = kReadFileLimitBytes);

// Removes the directory entry at `path` (a link itself, never its target; never a folder). A path
// where nothing exists counts as removed.
Result<void> remove_file(const QString& path);

// True when `path` (links followed) is a regular file; false for anything else or any failure.
bool file_exists(const QString& path);

// True when `path` (links followed) is a folder; false for anything else or any failure.
bool dir_exists(const QString& path);

using DirEntry = FolderEntry;

// The entries of the folder at `path`, without "." and "..", in no particular order. Fails when
// `path` is missing, is not a folder or cannot be read.
Result<std::vector<DirEntry>> list_dir(const QString& path);

// Where a folder leads and the drive that holds it: `resolved` is the folder with every link resolved
// (empty when it does not lead to anything), `mountRoot` and `id` its drive's as platform::DriveInfo
// has them (empty when it cannot be looked at).
struct FolderInfo {
    QString resolved;
    QString mountRoot;
    QString id;
};

// Never fails: what cannot be looked at is empty.
FolderInfo folder_info(const QString& path);

} // namespace nv::host::files
