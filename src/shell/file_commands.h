#pragma once

#include <nv/result.h>

#include <QByteArray>
#include <QString>

// The page's only access to the file system. Failures read: the path as passed, ": ", and the
// system's text for the error number followed by " (os error N)".
namespace nv::shell::files {

// Replaces the file at `path` with `data` so that the file is either the old one or the complete new
// one, even when the medium is pulled or the write fails: the data goes to a hidden temporary file in
// the same folder, is flushed to the device and renamed over `path`. The folder must exist.
Result<void> write_file(const QString& path, const QByteArray& data);

// Removes the directory entry at `path` (a link itself, never its target; never a folder). A path
// where nothing exists counts as removed.
Result<void> remove_file(const QString& path);

// True when `path` (links followed) is a regular file; false for anything else or any failure.
bool file_exists(const QString& path);

// True when `path` (links followed) is a folder; false for anything else or any failure.
bool dir_exists(const QString& path);

} // namespace nv::shell::files
