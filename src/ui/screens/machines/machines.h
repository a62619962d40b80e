#pragma once

#include "core/setup_texts.h"
#include "engine/types.h"

#include <qcoro/qcorotask.h>
#include <QStringList>

#include <vector>

namespace nv::ui {

using core::kMachineFormats;

// How asking the cloud for its machines ended, for a machine screen.
struct MachineListing {
    std::vector<engine::Machine> machines;
    bool unauthorized = false; // the cloud no longer knows this computer
    bool failed = false;       // any other failure, logged
};

// Awaits a listing of the machine directory; OwnerGone passes through.
[[nodiscard]] QCoro::Task<MachineListing> machineListing(QCoro::Task<std::vector<engine::Machine>> listing);

} // namespace nv::ui
