// The update checker's state machine, driven by a scripted self-updater on the virtual clock.
#include "ui/update_texts.h"
#include "updater/update_checker.h"

#include "async/service_error.h"
#include "updater/self_updater.h"
#include "virtual_clock.h"

#include "coro.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// GoogleTest looks for PrintTo by argument-dependent lookup, so this overload has to sit in the
// global namespace, where QString lives. Inside nv it would not be found.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace nv::updater {

// Sits in the namespace of UpdateState for the same lookup reason. The kind prints as its enum
// number, and checkedAt keeps its milliseconds because the tests compare times that exactly.
void PrintTo(const updater::UpdateState& s, std::ostream* os) {
    *os << "{kind " << static_cast<int>(s.kind) << ", version " << s.version.toStdString() << ", downloaded "
        << s.downloaded << ", total " << (s.total ? std::to_string(*s.total) : "none") << ", message \""
        << s.message.toStdString() << "\", checkedAt "
        << (s.checkedAt ? s.checkedAt->toString(Qt::ISODateWithMs).toStdString() : "none") << "}";
}

} // namespace nv::updater

namespace nv::ui {

namespace {

using Kind = updater::UpdateState::Kind;
using test::VirtualClock;
using updater::DownloadEvent;
using updater::UpdateChecker;

// The expected texts count MB in this unit: 10 * kMiB has to read as "10.0 MB".
constexpr qint64 kMiB = 1024 * 1024;

// Answers after 1 s of virtual time; the download steps come 100 ms apart.
class ScriptedUpdater final : public updater::SelfUpdater {
public:
    explicit ScriptedUpdater(VirtualClock& clock)
        : m_clock(clock) {}

    // What check() hands back; an empty value means there is nothing newer to install.
    std::optional<updater::Update> release;
    updater::UpdateInstaller installs = updater::UpdateInstaller::Program;
    // Replayed in order by downloadAndInstall(), which walks this vector across suspensions, so a
    // test must not change it while a download is running.
    std::vector<DownloadEvent> events;
    // A set text makes its step throw: the check after its 1 s, the installation after all events
    // have been reported, the restart at once.
    std::optional<QString> checkError, installError, restartError;
    // Raised on entry, before any delay or failure, so they count calls begun rather than calls
    // that succeeded.
    int checks = 0, downloads = 0, restarts = 0;

    QCoro::Task<std::optional<updater::Update>> check() override {
        ++checks;
        co_await async::delay(m_clock, 1000);
        // Thrown after the delay, so the failure arrives while the checker is already waiting, and
        // its time is 1000 ms after the check began.
        if (checkError)
            throw async::ServiceError(*checkError);
        co_return release;
    }
    // Answers without a delay, so asking who installs adds nothing to the times the tests
    // calculate.
    QCoro::Task<updater::UpdateInstaller> installer() override { co_return installs; }
    // Takes 100 ms for each event and 100 ms more before it ends. With three events that is 400
    // ms, so a full run that begins with the 1000 ms check ends at 1400 ms.
    QCoro::Task<> downloadAndInstall(updater::Update, updater::DownloadProgress progress) override {
        ++downloads;
        for (const DownloadEvent& event : events) {
            co_await async::delay(m_clock, 100);
            progress(event);
        }
        co_await async::delay(m_clock, 100);
        if (installError)
            throw async::ServiceError(*installError);
    }
    QCoro::Task<> restart() override {
        ++restarts;
        if (restartError)
            throw async::ServiceError(*restartError);
        // Without this statement the body would hold no coroutine keyword, and the function would
        // be a plain one that returns no task. Returning normally leaves the checker in
        // Installing, which the first test relies on.
        co_return;
    }

private:
    VirtualClock& m_clock;
};

// The second field is the announced size of the whole download; an empty value means that the size
// is unknown.
DownloadEvent started(std::optional<qint64> length) {
    return {DownloadEvent::Kind::Started, length, 0};
}
// The length is that of this piece, not a running sum: chunk(300) followed by chunk(400) has to
// show 700 downloaded.
DownloadEvent chunk(qint64 length) {
    return {DownloadEvent::Kind::Progress, std::nullopt, length};
}
DownloadEvent finished() {
    return {DownloadEvent::Kind::Finished, std::nullopt, 0};
}

// Builds the state expected during a download. The default version matches the release the fixture
// offers.
updater::UpdateState updating(qint64 downloaded, std::optional<qint64> total,
                              const QString& version = "1.5.0") {
    updater::UpdateState state;
    state.kind = Kind::Updating;
    state.version = version;
    state.downloaded = downloaded;
    state.total = total;
    return state;
}

// Leaves the other fields at their defaults; tests fill in the version, time or message that the
// kind carries.
updater::UpdateState ofKind(Kind kind) {
    updater::UpdateState state;
    state.kind = kind;
    return state;
}

// Members are built in declaration order and destroyed in reverse, so the clock and the updater
// exist before the checker that is given them and are still there when it goes.
class UpdateCheckerTest : public ::testing::Test {
protected:
    UpdateCheckerTest() {
        updater.release = updater::Update{"1.5.0", "1.4.3", "notes", std::nullopt, "https://x/p", "sig"};
        // Registering does not report the current state: the first entry in `seen` is the change
        // to Checking, not Idle.
        stopListening = checker.onUpdateState([this](const updater::UpdateState& s) { seen.push_back(s); });
    }

    VirtualClock clock;
    ScriptedUpdater updater{clock};
    UpdateChecker checker{updater, clock};
    std::vector<updater::UpdateState> seen;
    std::function<void()> stopListening;
};

TEST_F(UpdateCheckerTest, InstallsANewReleaseWithProgressThenRestarts) {
    updater.events = {started(2 * kMiB), chunk(kMiB), chunk(kMiB), finished()};
    nv::test::leaveRunning(checker.checkForUpdates());
    // Far more than the run needs: 1000 ms for the check, then four events and the closing pause
    // at 100 ms each, 1500 ms in all.
    clock.advance(10'000);

    updater::UpdateState installing = ofKind(Kind::Installing);
    installing.version = "1.5.0";
    // The first Updating state comes before any event, while the size is still unknown. Started
    // then fills in the total, each chunk adds to the sum, and Finished adds no Updating state of
    // its own.
    const std::vector<updater::UpdateState> expected{
        ofKind(Kind::Checking),   updating(0, std::nullopt),    updating(0, 2 * kMiB),
        updating(kMiB, 2 * kMiB), updating(2 * kMiB, 2 * kMiB), installing,
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(updater.restarts, 1);
    EXPECT_EQ(checker.state(), installing);

    // While installing, nothing else starts.
    nv::test::leaveRunning(checker.checkForUpdates());
    clock.advance(10'000);
    EXPECT_EQ(updater.checks, 1);
}

TEST_F(UpdateCheckerTest, ADownloadOfUnknownSizeStillReachesInstalling) {
    updater.events = {started(std::nullopt), chunk(300), chunk(400), finished()};
    nv::test::leaveRunning(checker.checkForUpdates());
    clock.advance(10'000);
    updater::UpdateState installing = ofKind(Kind::Installing);
    installing.version = "1.5.0";
    // Started without a size changes nothing visible, so it is not handed on again.
    const std::vector<updater::UpdateState> expected{ofKind(Kind::Checking), updating(0, std::nullopt),
                                                     updating(300, std::nullopt), updating(700, std::nullopt),
                                                     installing};
    EXPECT_EQ(seen, expected);
}

TEST_F(UpdateCheckerTest, NoNewerReleaseIsUpToDateWithTheTimeOfTheCheck) {
    updater.release.reset();
    nv::test::leaveRunning(checker.checkForUpdates());
    // Exactly the length of the check, so clock.now() below is still the moment it ended. A longer
    // advance would make the comparison of times fail.
    clock.advance(1000);
    ASSERT_EQ(checker.state().kind, Kind::Current);
    EXPECT_EQ(checker.state().checkedAt, QDateTime::fromMSecsSinceEpoch(clock.now()));
    // QDateTime compares moments, not time zones, so a UTC value would pass the line above. This
    // check pins the local time.
    EXPECT_EQ(checker.state().checkedAt->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(updater.downloads, 0);
    EXPECT_EQ(updater.restarts, 0);
}

// Where the program cannot replace itself, a newer release is told and nothing is fetched; the checks
// go on every 6 hours. A system package's program leaves it to the system's software updater; a
// program in a folder closed to writes that no package owns says so, and where the release is.
TEST(UpdateCheckerElsewhere, AReleaseTheSystemInstallsIsOnlyAnnounced) {
    const struct {
        updater::UpdateInstaller installs;
        QString label;
    } cases[] = {
        {updater::UpdateInstaller::PackageManager,
         "Version 1.5.0 is available — install it with your system's software updater"},
        {updater::UpdateInstaller::ReadOnlyFolder,
         "Version 1.5.0 is available — the program's folder is not writable, so it cannot update itself. "
         "Get the new version from https://x/p"},
    };
    for (const auto& [installs, label] : cases) {
        SCOPED_TRACE(static_cast<int>(installs));
        // A new clock, updater and checker for each case keep the counts and the timer of one case
        // out of the next.
        VirtualClock clock;
        ScriptedUpdater updater(clock);
        updater.release = updater::Update{"1.5.0", "1.4.3", {}, std::nullopt, "https://x/p", "sig"};
        updater.installs = installs;
        UpdateChecker checker(updater, clock);
        checker.startUpdateChecks();
        clock.advance(1000);

        updater::UpdateState available = ofKind(Kind::Available);
        available.version = "1.5.0";
        available.checkedAt = QDateTime::fromMSecsSinceEpoch(clock.now());
        available.installer = installs;
        available.url = "https://x/p";
        EXPECT_EQ(checker.state(), available);
        EXPECT_EQ(updateLabel(checker.state()), label);
        // The second check starts 6 hours after the start and needs 1 s. The clock already stood
        // at 1 s, so this advance ends just as that check answers and the state is Available
        // again.
        clock.advance(UpdateChecker::kCheckEveryMs);
        EXPECT_EQ(updater.checks, 2);
        EXPECT_EQ(checker.state().kind, Kind::Available);
        EXPECT_EQ(updater.downloads, 0);
        EXPECT_EQ(updater.restarts, 0);
    }
}

TEST(UpdateCheckerFailures, AFailureAnywhereLeavesItsTextAndAllowsTheNextCheck) {
    const struct {
        const char* name;
        // A pointer to member picks the error field to set, so one loop body can fail the check,
        // the installation or the restart.
        std::optional<QString> ScriptedUpdater::*step;
        const char* text;
        // 1400 is 1000 for the check, 3 × 100 for the events and 100 for the closing pause. The
        // restart fails without a delay, so it shares the installation's time.
        qint64 failsAfterMs;
    } cases[] = {
        {"check", &ScriptedUpdater::checkError,
         "update endpoint did not respond with a successful status code", 1000},
        {"installation", &ScriptedUpdater::installError, "the update package failed its signature check: x",
         1400},
        {"restart", &ScriptedUpdater::restartError,
         "the new version did not start; the previous version was restored", 1400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        ScriptedUpdater updater(clock);
        updater.release = updater::Update{"2.0.0", "1.4.3", {}, std::nullopt, "https://x/p", "sig"};
        updater.events = {started(10), chunk(10), finished()};
        updater.*c.step = QString::fromUtf8(c.text);
        UpdateChecker checker(updater, clock);

        nv::test::leaveRunning(checker.checkForUpdates());
        clock.advance(10'000);
        ASSERT_EQ(checker.state().kind, Kind::Failed);
        EXPECT_EQ(checker.state().message, QString::fromUtf8(c.text));
        // The clock has run on to 10 s by now, so this holds only if the time was taken when the
        // step failed.
        EXPECT_EQ(checker.state().checkedAt,
                  QDateTime::fromMSecsSinceEpoch(VirtualClock::kStart + c.failsAfterMs));
        EXPECT_EQ(updateLabel(checker.state()), "Check failed");
        EXPECT_EQ(updateDetail(checker.state()), QString::fromUtf8(c.text));

        // With the error cleared and no release offered, the second check can end only in Current,
        // and it does so after its 1 s.
        updater.*c.step = std::nullopt;
        updater.release.reset();
        nv::test::leaveRunning(checker.checkForUpdates());
        clock.advance(1000);
        EXPECT_EQ(checker.state().kind, Kind::Current) << "a failed check does not block the next one";
    }
}

TEST_F(UpdateCheckerTest, OnlyOneCheckRunsAtATime) {
    // Only 50 of the announced 100 bytes arrive, yet the restart below is still expected:
    // completion does not depend on the byte count.
    updater.events = {started(100), chunk(50), finished()};
    nv::test::leaveRunning(checker.checkForUpdates());
    nv::test::leaveRunning(checker.checkForUpdates()); // checking
    // The check ends at 1000 ms and Started arrives at 1100 ms, which puts the third call in the
    // middle of the download.
    clock.advance(1100);
    ASSERT_EQ(checker.state().kind, Kind::Updating);
    nv::test::leaveRunning(checker.checkForUpdates()); // updating
    clock.advance(10'000);
    EXPECT_EQ(updater.checks, 1);
    EXPECT_EQ(updater.downloads, 1);
    EXPECT_EQ(updater.restarts, 1);
}

TEST_F(UpdateCheckerTest, ChecksAtStartAndEverySixHoursWhateverTheOutcome) {
    updater.checkError = QStringLiteral("offline");
    checker.startUpdateChecks();
    checker.startUpdateChecks(); // a second start adds no second timer
    // The first check begins inside startUpdateChecks() itself, before the clock moves.
    EXPECT_EQ(updater.checks, 1);
    clock.advance(UpdateChecker::kCheckEveryMs - 1);
    EXPECT_EQ(updater.checks, 1);
    EXPECT_EQ(checker.state().kind, Kind::Failed);
    clock.advance(1);
    EXPECT_EQ(updater.checks, 2);
    // The second check is still within its 1 s here, so it already answers without the error. The
    // updater reads these fields only after its delay.
    updater.checkError.reset();
    updater.release.reset();
    // Checks three and four start 12 and 18 hours after the start; the extra second lets the
    // fourth one answer.
    clock.advance(2 * UpdateChecker::kCheckEveryMs + 1000);
    EXPECT_EQ(updater.checks, 4);
    EXPECT_EQ(checker.state().kind, Kind::Current);
}

TEST_F(UpdateCheckerTest, RemovedListenersHearNothingMore) {
    int other = 0;
    std::function<void()> removeOther;
    // A listener that removes another one while the state is handed round.
    const auto removeFirst = checker.onUpdateState([&](const updater::UpdateState&) {
        // The listener is registered before removeOther has a value, and calling an empty
        // std::function throws. It captures by reference, so it sees the later assignment. The
        // change to Current calls the remover a second time, so removing twice has to be harmless.
        if (removeOther)
            removeOther();
    });
    removeOther = checker.onUpdateState([&](const updater::UpdateState&) { ++other; });
    updater.release.reset();
    nv::test::leaveRunning(checker.checkForUpdates());
    // No time has passed: the change to Checking is handed round within checkForUpdates() itself.
    EXPECT_EQ(other, 0) << "removed during the first change, before its turn";
    stopListening();
    clock.advance(1000);
    EXPECT_EQ(seen.size(), 1u) << "only the change to checking was heard";
    // This listener refers to locals of the test, while the fixture's checker outlives them, so it
    // has to be removed before the body ends.
    removeFirst();
}

TEST_F(UpdateCheckerTest, WorkStillUnderWayOutlivesTheChecker) {
    updater.events = {started(100), chunk(50), finished()};
    auto owned = std::make_unique<UpdateChecker>(updater, clock);
    owned->startUpdateChecks();
    // Lies between Started at 1100 ms and the chunk due at 1200 ms, so the checker is destroyed in
    // mid-download. What is left of the download must not lead to a restart.
    clock.advance(1150);
    owned.reset();
    clock.advance(UpdateChecker::kCheckEveryMs * 2);
    EXPECT_EQ(updater.checks, 1) << "the 6-hour timer went with the checker";
    EXPECT_EQ(updater.restarts, 0);
}

updater::UpdateState withTotal(qint64 downloaded, std::optional<qint64> total) {
    return updating(downloaded, total);
}

TEST(UpdateViews, TextsAndBarOfEveryKind) {
    // A fixed locale keeps the long date format independent of the machine that runs the test.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(VirtualClock::kStart);
    updater::UpdateState current = ofKind(Kind::Current);
    current.checkedAt = at;
    updater::UpdateState installing = ofKind(Kind::Installing);
    installing.version = "1.5.0";
    updater::UpdateState available = ofKind(Kind::Available);
    available.version = "1.5.0";
    available.checkedAt = at;
    available.installer = updater::UpdateInstaller::PackageManager;
    available.url = "https://updates.example/nordvane-link-1.5.0";
    // Differs from `available` only in the installer. Both carry the url, but only the label for
    // the closed folder shows it.
    updater::UpdateState closedFolder = available;
    closedFolder.installer = updater::UpdateInstaller::ReadOnlyFolder;
    updater::UpdateState failed = ofKind(Kind::Failed);
    failed.message = "update endpoint did not respond with a successful status code";
    failed.checkedAt = at;

    const struct {
        const char* name;
        updater::UpdateState state;
        // Empty when no share can be given, which differs from 0.0 at the start of a download. A
        // total of zero counts as unknown, so nothing is divided by it; 3 of 2 MiB is capped at
        // 1.0, while the detail text keeps the real 3.0 MB.
        std::optional<double> fraction;
        QString label;
        QString detail;
        // Two levels of absence: an empty optional means no bar at all, UpdateBar{std::nullopt} a
        // bar without a percentage. The percentage is rounded to the nearest whole number: 1 of 8
        // is 12.5 and gives 13. Installing shows 100 although it has no fraction.
        std::optional<UpdateBar> bar;
    } cases[] = {
        {"idle", ofKind(Kind::Idle), std::nullopt, "Check", "Check for updates", std::nullopt},
        {"checking", ofKind(Kind::Checking), std::nullopt, "Checking…", "Check for updates", std::nullopt},
        {"unknown size", withTotal(5 * kMiB, std::nullopt), std::nullopt, "Update 1.5.0", "Downloading 1.5.0",
         UpdateBar{std::nullopt}},
        {"size zero", withTotal(0, 0), std::nullopt, "Update 1.5.0", "Downloading 1.5.0",
         UpdateBar{std::nullopt}},
        {"started", withTotal(0, 10 * kMiB), 0.0, "Update 1.5.0 · 0 %", "0.0 MB of 10.0 MB", UpdateBar{0}},
        {"half", withTotal(5 * kMiB, 10 * kMiB), 0.5, "Update 1.5.0 · 50 %", "5.0 MB of 10.0 MB",
         UpdateBar{50}},
        {"rounding", withTotal(1'289'748, 10'485'760), 0.123, "Update 1.5.0 · 12 %", "1.2 MB of 10.0 MB",
         UpdateBar{12}},
        {"half a percent rounds up", withTotal(1, 8), 0.125, "Update 1.5.0 · 13 %", "0.0 MB of 0.0 MB",
         UpdateBar{13}},
        {"more than announced", withTotal(3 * kMiB, 2 * kMiB), 1.0, "Update 1.5.0 · 100 %",
         "3.0 MB of 2.0 MB", UpdateBar{100}},
        {"installing", installing, std::nullopt, "Installing…",
         "Installing 1.5.0 — the app will close and open again.", UpdateBar{100}},
        {"current", current, std::nullopt, "Up to date",
         "Checked " + locale.toString(at, QLocale::LongFormat), std::nullopt},
        {"current without time", ofKind(Kind::Current), std::nullopt, "Up to date", "Checked —",
         std::nullopt},
        {"available", available, std::nullopt,
         "Version 1.5.0 is available — install it with your system's software updater",
         "Checked " + locale.toString(at, QLocale::LongFormat), std::nullopt},
        {"available, folder not writable", closedFolder, std::nullopt,
         "Version 1.5.0 is available — the program's folder is not writable, so it cannot update itself. Get "
         "the new version from https://updates.example/nordvane-link-1.5.0",
         "Checked " + locale.toString(at, QLocale::LongFormat), std::nullopt},
        {"failed", failed, std::nullopt, "Check failed", failed.message, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fraction = updateFraction(c.state);
        // Has to be an ASSERT, because the comparison below dereferences both optionals.
        ASSERT_EQ(fraction.has_value(), c.fraction.has_value());
        if (fraction) {
            EXPECT_NEAR(*fraction, *c.fraction, 0.001);
        }
        EXPECT_EQ(updateLabel(c.state), c.label);
        EXPECT_EQ(updateDetail(c.state, locale), c.detail);
        EXPECT_EQ(updateBar(c.state), c.bar);
    }
    // The expected details are built with the same locale call as the date format they check, so
    // the table alone would not notice a format that left out the year.
    EXPECT_TRUE(updateDetail(current, locale).contains(QString::number(at.date().year())))
        << "the full date and time format shows the year";
}

} // namespace
} // namespace nv::ui
