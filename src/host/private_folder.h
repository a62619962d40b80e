#pragma once

#include <QString>

namespace nv::host {

// Makes `path` a folder that only the current user can enter: created 0700 when missing; an existing
// one must be a real folder (not a link) owned by the user, and is narrowed to 0700. Answers an empty
// text on success, otherwise why the folder cannot be trusted.
QString ensureOwnPrivateFolder(const QString& path);

} // namespace nv::host
