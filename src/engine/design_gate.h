#pragma once

#include "designs/design_check.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>

namespace nv::engine {

// Whether files for a machine of `machineFormat` are checked: only where it is one of the formats the
// reader knows.
bool checksDesigns(const std::optional<QString>& machineFormat);

// designs::checkDesign on a thread of its own: hashing and reading a large file would hold the main
// thread for longer than a frame. The bytes are shared with the caller, never copied.
[[nodiscard]] QCoro::Task<designs::DesignVerdict> checkOffThread(QByteArray bytes, QString machineFormat,
                                                                 QString fileName);

} // namespace nv::engine
