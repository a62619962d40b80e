/*
 * Asks the folder rules on a thread-pool thread and turns an objection into a sentence for the
 * user, or an empty string.
 */
#include "folder_check.h"

#include "engine/folder_rules.h"

#include <qcoro/qcorofuture.h>
#include <QtConcurrent/QtConcurrentRun>

namespace nv::core {

namespace {

QString refusalNow(const QString& folder) {
    // The reason is set inside a sentence, before its full stop.
    const QString why = engine::folderRefusal(folder, engine::protectedFolders());
    return why.isEmpty() ? QString()
                         : QStringLiteral("That folder cannot be the machine's folder: %1.").arg(why);
}

} // namespace

QCoro::Task<QString> refusedFolderText(QString folder) {
    auto answer = QtConcurrent::run(&refusalNow, folder); // a named local (GCC 12: docs/coroutines.md, 1)
    co_return co_await answer;
}

} // namespace nv::core
