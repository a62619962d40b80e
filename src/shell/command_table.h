#pragma once

#include <nv/commands.h>

namespace nv::shell {

// The ten commands the page may call, dispatched by exact name. File commands run to completion
// inside the call; the printing commands wait for the print worker without blocking this thread.
class CommandTable final : public Commands {
public:
    [[nodiscard]] QCoro::Task<CommandResult> invoke(QString name, QJsonObject args) override;
};

} // namespace nv::shell
