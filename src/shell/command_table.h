#pragma once

#include "file_thread.h"

#include <nv/commands.h>

#include <memory>

namespace nv::shell {

// The commands the page may call, dispatched by exact name. File commands run on the file thread,
// one at a time in the order the calls arrive; the printing commands wait for the print worker. Neither
// blocks this thread.
class CommandTable final : public Commands {
public:
    CommandTable();
    explicit CommandTable(std::unique_ptr<FileThread> files);

    [[nodiscard]] QCoro::Task<CommandResult> invoke(QString name, QJsonObject args) override;
    [[nodiscard]] QCoro::Task<CommandResult> invokeWithBytes(QString name, QJsonObject args,
                                                             BinaryArgs bytes) override;
    // read_file answers the file's content as bytes; every other command as in Commands.
    [[nodiscard]] QCoro::Task<BytesResult> invokeForBytes(QString name, QJsonObject args) override;

private:
    std::unique_ptr<FileThread> m_files;
};

} // namespace nv::shell
