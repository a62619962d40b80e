/*
 * Wires the label pipeline's callbacks to the services that do the work, and prints a test label
 * without them. makeLabelDeps builds the plain set, and guardedBy takes such a set and returns it
 * with its members wrapped by a task scope. printTestLabel calls the two clients directly, so it
 * neither touches the in-flight ledger nor marks anything printed.
 */
#include "label_deps.h"

#include "bridge_client.h"
#include "config_store.h"
#include "native_command_client.h"

#include "async/clock.h"
#include "async/task_scope.h"

namespace nv::engine {

LabelDeps makeLabelDeps(BridgeClient& client, NativeCommandClient& native, ConfigStore& store,
                        async::Clock& clock, ConfigPtr config) {
    LabelDeps deps;
    // The services are captured by reference, but each callback that needs the configuration keeps
    // its own copy of the pointer.
    deps.pending = [&client, config] { return client.pendingLabels(config); };
    deps.fetchPdf = [&client, config](QString itemId) { return client.fetchPdf(config, std::move(itemId)); };
    deps.print = [&native, config](QByteArray pdf, std::optional<LabelSize> size) {
        return native.printPdf(config, std::move(pdf), size);
    };
    deps.printer = [config] { return config->printerName; };
    // The printer comes from the caller, not from the configuration, so a job can be looked up on
    // a printer other than the one configured now.
    deps.jobState = [&native](QString jobId, std::optional<QString> printer) {
        return native.jobState(std::move(jobId), std::move(printer));
    };
    deps.cancelJob = [&native](QString jobId) { return native.cancelJob(std::move(jobId)); };
    deps.markPrinted = [&client, config](QString itemId) {
        return client.markPrinted(config, std::move(itemId));
    };
    deps.loadInFlight = [&store] { return store.loadInFlight(); };
    deps.saveInFlight = [&store](QJsonObject ledger) { return store.saveInFlight(std::move(ledger)); };
    deps.now = [&clock] { return clock.now(); };
    return deps;
}

QCoro::Task<QString> printTestLabel(BridgeClient& client, NativeCommandClient& native, ConfigPtr config) {
    // The configuration is copied here because printing still needs it; only the second call may
    // move it. A failed fetch throws at its co_await, so nothing is printed.
    auto fetching = client.testLabel(config);
    LabelPdf label = co_await std::move(fetching);
    auto printing = native.printPdf(std::move(config), std::move(label.pdf), label.size);
    const QString jobId = co_await std::move(printing);
    co_return jobId;
}

// Members are wrapped one by one, so a member added to LabelDeps needs a line here too, or its
// calls would bypass the scope.
LabelDeps guardedBy(const async::TaskScope& scope, LabelDeps deps) {
    deps.pending = scope.guard(std::move(deps.pending));
    deps.fetchPdf = scope.guard(std::move(deps.fetchPdf));
    deps.print = scope.guard(std::move(deps.print));
    deps.printer = scope.guard(std::move(deps.printer));
    deps.jobState = scope.guard(std::move(deps.jobState));
    deps.cancelJob = scope.guard(std::move(deps.cancelJob));
    deps.markPrinted = scope.guard(std::move(deps.markPrinted));
    deps.loadInFlight = scope.guard(std::move(deps.loadInFlight));
    deps.saveInFlight = scope.guard(std::move(deps.saveInFlight));
    deps.now = scope.guard(std::move(deps.now));
    return deps;
}

} // namespace nv::engine
