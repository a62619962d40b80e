#pragma once

#include "types.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace nv::async {
class Clock;
class TaskScope;
} // namespace nv::async

namespace nv::engine {

class BridgeClient;
class ConfigStore;
class NativeCommandClient;

// A label as the cloud hands it out: the PDF and, when its headers give a valid one, its size.
struct LabelPdf {
    QByteArray pdf;
    std::optional<LabelSize> size;
};

// What the label print pipeline may do, for one configuration snapshot. Members fail by throwing.
struct LabelDeps {
    std::function<QCoro::Task<QStringList>()> pending; // ids of the labels waiting, in the cloud's order
    std::function<QCoro::Task<std::optional<LabelPdf>>(QString itemId)> fetchPdf; // none: no label (204)
    std::function<QCoro::Task<QString>(QByteArray pdf, std::optional<LabelSize> size)> print; // → job id
    std::function<std::optional<QString>()> printer; // the printer a job goes to now; none: the default
    std::function<QCoro::Task<QString>(QString jobId, std::optional<QString> printer)> jobState;
    // Makes an earlier job unable to print: "cancelled", "ended" or "completed" (it printed after all).
    std::function<QCoro::Task<QString>(QString jobId)> cancelJob;
    std::function<QCoro::Task<void>(QString itemId)> markPrinted;
    std::function<QCoro::Task<QJsonObject>()> loadInFlight;
    std::function<QCoro::Task<void>(QJsonObject ledger)> saveInFlight;
    std::function<qint64()> now; // ms since the epoch
};

// The dependencies of the label pipeline over the bridge client, the native commands, the store and
// the clock, which must outlive the returned set. `config` is read at each call, so a changed printer
// is seen at once.
LabelDeps makeLabelDeps(BridgeClient& client, NativeCommandClient& native, ConfigStore& store,
                        async::Clock& clock, ConfigPtr config);

// Fetches the cloud's test label and prints it on the configured printer; answers the job id.
[[nodiscard]] QCoro::Task<QString> printTestLabel(BridgeClient& client, NativeCommandClient& native,
                                                  ConfigPtr config);

// The same set with every member going through `scope`: once its owner is gone, a pass that still
// runs ends at its next step instead of touching the owner's services.
LabelDeps guardedBy(const async::TaskScope& scope, LabelDeps deps);

} // namespace nv::engine
