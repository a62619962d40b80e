#pragma once

#include "types.h"

#include <qcoro/qcorotask.h>
#include <QString>

#include <vector>

namespace nv::engine {

// The workshop's machines in the cloud, as the machine screens see them. Failures as the bridge
// client's (UnauthorizedError for a computer the cloud no longer knows).
class MachineDirectory {
public:
    virtual ~MachineDirectory() = default;
    // In the cloud's order; entries without an id are left out.
    [[nodiscard]] virtual QCoro::Task<std::vector<Machine>> listMachines(ConfigPtr config) = 0;
    // The new machine; fails with a Parse error when the answer names none.
    [[nodiscard]] virtual QCoro::Task<Machine> createMachine(ConfigPtr config, QString name,
                                                             QString format) = 0;
    [[nodiscard]] virtual QCoro::Task<void> bindMachine(ConfigPtr config, QString machineId) = 0;
};

} // namespace nv::engine
