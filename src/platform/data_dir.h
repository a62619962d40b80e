#pragma once

#include <QString>

namespace nv::platform {

// The program's per-user data folder: the platform's generic data location joined with the
// application identifier.
QString dataDirectory();

// Creates `dir` (and its parents) when missing and makes it readable by the user alone (0700),
// whatever the umask: it holds customer names, label ids and the device token's fallback file.
// Answers an empty text on success, otherwise what went wrong.
QString makePrivateDirectory(const QString& dir);

// Makes an existing file readable and writable by the user alone (0600).
bool makePrivateFile(const QString& path);

} // namespace nv::platform
