#pragma once

#include "file_thread.h"

#include <nv/commands.h>

#include <memory>

namespace nv::host {

// The commands the page may call, dispatched by exact name. File commands run on the file thread,
// one at a time in the order the calls arrive; the printing commands wait for the print worker. Neither
// blocks this thread.
class CommandTable final : public Commands {
public:
    // The most read_file answers as JSON, where each byte costs up to 16: a larger file fails with
    // EFBIG there and is read as bytes only.
    static constexpr qsizetype kReadFileJsonLimitBytes = 4 * 1024;

    CommandTable();
    explicit CommandTable(std::unique_ptr<FileThread> files);

    [[nodiscard]] QCoro::Task<CommandResult> invoke(QString name, QJsonObject args) override;
    [[nodiscard]] QCoro::Task<CommandResult> invokeWithBytes(QString name, QJsonObject args,
                                                             BinaryArgs bytes) override;
    // read_file answers the file's content as bytes, up to files::kReadFileLimitBytes; every other
    // command as in Commands.
    [[nodiscard]] QCoro::Task<BytesResult> invokeForBytes(QString name, QJsonObject args) override;
    // list_dir answers the entries themselves; every other command as in Commands.
    [[nodiscard]] QCoro::Task<EntriesResult> invokeForEntries(QString name, QJsonObject args) override;

private:
    std::unique_ptr<FileThread> m_files;
};

} // namespace nv::host
