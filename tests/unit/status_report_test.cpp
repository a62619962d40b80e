/*
 * Runs the status reporter against an in-memory cloud and store and checks the body it posts, the
 * answer it returns and what becomes of a stored opt-out from label printing. A test sets the
 * fields of one FakeReportSide, calls a reporter made from it with a printer status or none, and
 * runs the task to its end. The reporter reaches the fake through callbacks, which record each
 * call before they throw an injected error, so the tests can inspect failed calls as well.
 */
#include "labels/status_reporter.h"

#include "engine/errors.h"

#include "coro.h"

#include <gtest/gtest.h>
#include <QJsonDocument>

#include <memory>
#include <vector>

using nv::engine::ConfigPtr;
using nv::engine::ConfigUpdates;
using nv::engine::LinkConfig;
using nv::engine::PrinterStatus;

namespace {

// The cloud and the store as the reporter sees them.
struct FakeReportSide {
    // Shared with the reporter, which edits this record in place: save() below applies nothing, so
    // an opt-out missing here afterwards was removed by the reporter itself.
    ConfigPtr config = std::make_shared<LinkConfig>();
    bool cloudSaysPrints = false;
    std::optional<QString> postError;
    std::optional<QString> saveError;
    std::vector<QByteArray> bodies;
    std::vector<ConfigUpdates> saves;

    // The callbacks hold this, so the fake must stay where it is until the task has ended. Tests
    // call the returned reporter as a temporary, which lives until the end of the statement in
    // which runTask finishes the task.
    nv::labels::ReportStatus reporter() {
        nv::labels::StatusReporterDeps deps;
        deps.cfg = [this] { return config; };
        deps.postStatus = [this](QJsonObject body) { return post(std::move(body)); };
        deps.saveConfig = [this](ConfigUpdates updates) { return save(std::move(updates)); };
        deps.linkVersion = [] { return version(); };
        deps.os = QStringLiteral("macos");
        return nv::labels::statusReporter(std::move(deps));
    }

private:
    static QCoro::Task<QString> version() { co_return QStringLiteral("1.4.3"); }
    QCoro::Task<bool> post(QJsonObject body) {
        // QJsonObject keeps its keys sorted, so the expected bodies must list them alphabetically
        // at each level.
        bodies.push_back(QJsonDocument(body).toJson(QJsonDocument::Compact));
        if (postError)
            throw nv::engine::Error(*postError);
        co_return cloudSaysPrints;
    }
    QCoro::Task<void> save(ConfigUpdates updates) {
        saves.push_back(std::move(updates));
        if (saveError)
            throw nv::engine::Error(*saveError);
        co_return;
    }
};

// The failure text of a task; runTask cannot carry an exception out of the event loop.
QCoro::Task<QString> failureOf(QCoro::Task<nv::labels::StatusReportAnswer> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        co_return nv::engine::errorText(e);
    }
    co_return QString();
}

TEST(StatusReport, BodyCarriesVersionOsOptOutAndPrinterInOrder) {
    FakeReportSide side;
    const PrinterStatus status{
        QStringLiteral("Zebra"), nv::engine::PrinterState::Ready, {QStringLiteral("media-low")}, 2};
    nv::test::runTask(side.reporter()(status));
    nv::test::runTask(side.reporter()(std::nullopt));
    ASSERT_EQ(side.bodies.size(), 2u);
    EXPECT_EQ(side.bodies[0], QByteArray(R"({"linkVersion":"1.4.3","os":"macos","printLabelsHere":true,)"
                                         R"("printer":{"name":"Zebra","queued":2,"reasons":["media-low"],)"
                                         R"("state":"ready"}})"));
    EXPECT_EQ(side.bodies[1],
              QByteArray(R"({"linkVersion":"1.4.3","os":"macos","printLabelsHere":true,"printer":null})"));
}

TEST(StatusReport, OptOutHoldsUntilTheCloudStopsAssigningLabels) {
    struct Case {
        const char* name;
        std::optional<bool> stored;
        bool cloudSays;
        bool answer;      // printsLabels handed to the monitor
        bool reportedOut; // the body says printLabelsHere false
        bool removed;     // the opt-out is deleted from the record and the store
    };
    // In the last row the cloud has stopped assigning labels: that report still says false, and
    // the opt-out goes once the answer is in. In the row above, the opt-out outweighs the cloud's
    // yes, so the monitor gets false.
    const Case cases[] = {
        {"no opt-out, assigned", std::nullopt, true, true, false, false},
        {"no opt-out, not assigned", std::nullopt, false, false, false, false},
        {"opt-in stored, not assigned", true, false, false, false, false},
        {"opted out, still assigned", false, true, false, true, false},
        {"opted out, no longer assigned", false, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReportSide side;
        side.config->printLabelsHere = c.stored;
        side.cloudSaysPrints = c.cloudSays;
        const auto answer = nv::test::runTask(side.reporter()(std::nullopt));
        EXPECT_EQ(answer.printsLabels, c.answer);
        ASSERT_EQ(side.bodies.size(), 1u);
        EXPECT_EQ(side.bodies[0].contains(R"("printLabelsHere":false)"), c.reportedOut);
        if (c.removed) {
            EXPECT_FALSE(side.config->printLabelsHere.has_value());
            ASSERT_EQ(side.saves.size(), 1u);
            ASSERT_EQ(side.saves[0].size(), 1u);
            EXPECT_EQ(side.saves[0][0].key, QStringLiteral("printLabelsHere"));
            // An update without a value stands for deleting the key, as opposed to storing false.
            EXPECT_FALSE(side.saves[0][0].value.has_value());
        } else {
            EXPECT_EQ(side.config->printLabelsHere, c.stored);
            EXPECT_TRUE(side.saves.empty());
        }
    }
}

TEST(StatusReport, StoreFailureIgnoredPostFailurePassedOn) {
    FakeReportSide side;
    side.config->printLabelsHere = false;
    side.saveError = QStringLiteral("config.json: No space left on device");
    // cloudSaysPrints is false by default, so this report takes the removal path and hits the
    // failing store; the record is cleared all the same.
    EXPECT_FALSE(nv::test::runTask(side.reporter()(std::nullopt)).printsLabels);
    EXPECT_FALSE(side.config->printLabelsHere.has_value());

    side.postError = QStringLiteral("network: Connection refused");
    EXPECT_EQ(nv::test::runTask(failureOf(side.reporter()(std::nullopt))), *side.postError);
}

} // namespace
