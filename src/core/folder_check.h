#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

namespace nv::core {

// What the folder steps show when the chosen folder may never be the machine's folder (the home
// folder, a system folder, settings or the program's own data); empty when it may be. Looked at off
// the main thread, since links in the path are resolved.
[[nodiscard]] QCoro::Task<QString> refusedFolderText(QString folder);

// What the folder steps show when the chosen folder cannot be listed now.
inline const QString kFolderNotReachableText = QStringLiteral("That folder is not reachable.");

} // namespace nv::core
