#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

namespace nv::platform {

// Whether the file system holding `folder` keeps names as FAT, exFAT and NTFS drives do (flash drives
// and the machines' own media): case-blind, with forbidden characters and device names. Answered off
// the calling thread; a folder it cannot look at answers true, the safe side for names.
[[nodiscard]] QCoro::Task<bool> hasDriveNames(QString folder);

} // namespace nv::platform
