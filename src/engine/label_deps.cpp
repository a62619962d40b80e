/*
 * Binds the label pipeline's steps to the bridge client, the store and the clock, so the pipeline
 * itself knows none of them. One function builds the plain set, the other wraps a set so that its
 * calls go through a task scope.
 */
#include "label_deps.h"

#include "bridge_client.h"
#include "config_store.h"

#include "async/clock.h"
#include "async/task_scope.h"

namespace nv::engine {

LabelDeps makeLabelDeps(BridgeClient& client, ConfigStore& store, async::Clock& clock, ConfigPtr config) {
    LabelDeps deps;
    // The client, store and clock are captured by reference, but `config` by value, so each
    // function keeps its own handle on the configuration for as long as the set exists.
    deps.pending = [&client, config] { return client.pendingLabels(config); };
    deps.fetchPdf = [&client, config](QString itemId) { return client.fetchPdf(config, std::move(itemId)); };
    deps.print = [&client, config](QByteArray pdf, std::optional<LabelSize> size) {
        return client.printPdf(config, std::move(pdf), size);
    };
    deps.printer = [config] { return config->printerName; };
    // The printer comes from the caller and not from `config`, so a job can be asked about at a
    // printer other than the configured one.
    deps.jobState = [&client](QString jobId, std::optional<QString> printer) {
        return client.jobState(std::move(jobId), std::move(printer));
    };
    deps.cancelJob = [&client](QString jobId) { return client.cancelJob(std::move(jobId)); };
    deps.markPrinted = [&client, config](QString itemId) {
        return client.markPrinted(config, std::move(itemId));
    };
    deps.loadInFlight = [&store] { return store.loadInFlight(); };
    deps.saveInFlight = [&store](QJsonObject ledger) { return store.saveInFlight(std::move(ledger)); };
    deps.now = [&clock] { return clock.now(); };
    return deps;
}

// Each member is moved into its guard and put back under the same name. A member added to
// `LabelDeps` needs its line here too, or its calls would bypass the scope. The plain functions
// `printer` and `now` are wrapped like the coroutines.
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
