#include "design_gate.h"

#include <qcoro/qcorofuture.h>
#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

namespace nv::engine {

namespace {

// One pass checks one file at a time; a pool of its own keeps other background work from holding it.
QThreadPool& checkPool() {
    static QThreadPool pool;
    pool.setMaxThreadCount(1);
    return pool;
}

designs::DesignVerdict checkNow(const QByteArray& bytes, const QString& machineFormat,
                                const QString& fileName) {
    return designs::checkDesign(bytes, machineFormat, fileName);
}

} // namespace

bool checksDesigns(const std::optional<QString>& machineFormat) {
    return machineFormat && designs::formatFromName(*machineFormat);
}

// The future is a named local (GCC 12: docs/coroutines.md, 1).
QCoro::Task<designs::DesignVerdict> checkOffThread(QByteArray bytes, QString machineFormat,
                                                   QString fileName) {
    auto checking = QtConcurrent::run(&checkPool(), &checkNow, std::move(bytes), std::move(machineFormat),
                                      std::move(fileName));
    co_return co_await checking;
}

} // namespace nv::engine
