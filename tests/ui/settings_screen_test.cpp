// The settings screen as a view: built for its shape, fed models, its actions fakes.
#include "ui/screens/settings/settings_screen.h"
#include "ui/widgets/grouped_list.h"
#include "ui/widgets/progress_bar.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <qcoro/qcorosignal.h>
#include <QLabel>
#include <QTest>
#include <QTimer>

using namespace nv;

namespace {

// Holds an action under way until opened.
class Gate final : public QObject {
    Q_OBJECT
public:
    void open() {
        QTimer::singleShot(0, this, [this] { emit opened(); });
    }
signals:
    void opened();
};

QCoro::Task<void> untilOpened(Gate* gate) {
    co_await qCoro(gate, &Gate::opened);
}

class SettingsView : public ::testing::Test {
protected:
    SettingsView() {
        m_actions.openMachinePicker = [] {};
        m_actions.pickFolder = [](bool) {};
        m_actions.choosePrinter = [this](QString id) { m_chosen << id; };
        m_actions.printTestLabel = [this] { return untilOpened(&m_gate); };
        m_actions.checkForUpdates = [] {};
        m_actions.syncNow = [this] { return untilOpened(&m_gate); };
        m_actions.copyDiagnostics = [](ui::Diagnostics) { return true; };
        m_actions.setOpensAtLogIn = [](bool) { return true; };
        m_actions.openLogFolder = [] {};
        m_actions.unpair = [] {};
        m_model.version = QStringLiteral("1.4.0");
        m_model.machineName = QStringLiteral("Brother PR680W");
        m_model.machineFormat = QStringLiteral("PES");
        m_model.folder = QStringLiteral("/media/operator/EMBROIDERY");
        m_model.folderReachable = true;
        m_model.manifestCount = 3;
        m_model.printers = {{QStringLiteral("labels"), QStringLiteral("labels")},
                            {QStringLiteral("office"), QStringLiteral("office")}};
        m_model.printerName = QStringLiteral("labels");
        m_model.now = test::VirtualClock::kStart;
    }

    std::unique_ptr<ui::SettingsScreen> build() {
        auto screen = std::make_unique<ui::SettingsScreen>(ui::SettingsShape{true, true, true, true, true},
                                                           m_actions, m_clock);
        screen->resize(372, 900);
        screen->apply(m_model);
        screen->applyUpdate({});
        screen->applyLabelMode(engine::LabelMode::Auto);
        screen->show();
        return screen;
    }

    static QString labelOf(QWidget* screen, const char* cell) {
        auto* c = screen->findChild<ui::CellButton*>(QLatin1String(cell));
        return c ? c->labelWidget()->text() : QStringLiteral("<none>");
    }

    test::VirtualClock m_clock;
    ui::SettingsActions m_actions;
    ui::SettingsModel m_model;
    Gate m_gate;
    QStringList m_chosen;
};

} // namespace

// A refresh that brings nothing new creates no widget and leaves an open printer list open; a new
// printer list fills the choice again and keeps the configured printer chosen.
TEST_F(SettingsView, ARefreshChangesOnlyWhatDiffers) {
    auto screen = build();
    auto* choice = screen->findChild<QComboBox*>(QStringLiteral("printer"));
    choice->showPopup();
    const QList<QObject*> before = screen->findChildren<QObject*>();
    screen->apply(m_model);
    screen->applyUpdate({});
    screen->applyLabelMode(engine::LabelMode::Auto);
    EXPECT_EQ(screen->findChildren<QObject*>(), before);
    EXPECT_TRUE(choice->view()->isVisible());
    choice->hidePopup();

    m_model.printers.prepend({QStringLiteral("aaa"), QStringLiteral("aaa")});
    screen->apply(m_model);
    EXPECT_EQ(choice->count(), 4); // "Default printer" first
    EXPECT_EQ(choice->currentData().toString(), "labels");
    EXPECT_EQ(m_chosen, QStringList()) << "filling the choice is not a choice";

    m_model.printers.clear();
    screen->apply(m_model);
    EXPECT_FALSE(choice->isEnabled());
    EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("printer-value"))->text(), "None found");
}

// A cell's name for a screen reader follows what the cell says, also when that changes in place.
TEST_F(SettingsView, CellsAreNamedAsTheyReadNow) {
    auto screen = build();
    auto* machine = screen->findChild<ui::CellButton*>(QStringLiteral("machine"));
    EXPECT_EQ(machine->accessibleName(), "Brother PR680W");
    screen->applyMachine(QStringLiteral("Tajima left"), QStringLiteral("DST"));
    EXPECT_EQ(machine->accessibleName(), "Tajima left");
    screen->findChild<ui::CellButton*>(QStringLiteral("sync"))->click();
    auto* sync = screen->findChild<ui::CellButton*>(QStringLiteral("sync"));
    EXPECT_EQ(sync->accessibleName(), "Syncing…");
    m_gate.open(); // the sync ends, or its frame would wait for good
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync->isEnabled(); }));
    EXPECT_EQ(sync->accessibleName(), "Synced —");
}

// An update under way keeps one bar, moved on in place.
TEST_F(SettingsView, AnUpdateMovesOneBar) {
    auto screen = build();
    updater::UpdateState update;
    update.kind = updater::UpdateState::Kind::Updating;
    update.version = QStringLiteral("1.5.0");
    update.total = 1000;
    update.downloaded = 100;
    screen->applyUpdate(update);
    auto* bar = screen->findChild<ui::ProgressBar*>();
    ASSERT_NE(bar, nullptr);
    update.downloaded = 600;
    screen->applyUpdate(update);
    EXPECT_EQ(screen->findChild<ui::ProgressBar*>(), bar);
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("updbar"))->isVisibleTo(screen.get()));
    screen->applyUpdate({});
    EXPECT_EQ(screen->findChild<ui::ProgressBar*>(), nullptr);
    EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("updbar"))->isVisibleTo(screen.get()));
}

// "Syncing…" stands until the sync has ended, also through a refresh that comes meanwhile; then the
// cell shows the time of the sync the last refresh brought.
TEST_F(SettingsView, SyncingStandsUntilTheSyncHasEnded) {
    auto screen = build();
    EXPECT_EQ(labelOf(screen.get(), "sync"), "Synced —");
    auto* sync = screen->findChild<ui::CellButton*>(QStringLiteral("sync"));
    sync->click();
    EXPECT_EQ(labelOf(screen.get(), "sync"), "Syncing…");
    EXPECT_FALSE(sync->isEnabled());

    m_model.lastSyncAt = m_model.now;
    screen->apply(m_model);
    EXPECT_EQ(labelOf(screen.get(), "sync"), "Syncing…");

    m_gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync->isEnabled(); }));
    EXPECT_TRUE(labelOf(screen.get(), "sync").startsWith("Synced "));
    EXPECT_NE(labelOf(screen.get(), "sync"), "Synced —");
}

// A screen that goes while its test label is being printed runs nothing of it afterwards.
TEST_F(SettingsView, ATestLabelUnderWayEndsWithTheScreen) {
    auto screen = build();
    screen->findChild<ui::CellButton*>(QStringLiteral("testprint"))->click();
    EXPECT_EQ(labelOf(screen.get(), "testprint"), "Printing…");
    screen.reset();
    const std::size_t timers = m_clock.pending();
    m_gate.open();
    QTest::qWait(20);
    EXPECT_EQ(m_clock.pending(), timers) << "the reset of a cell that is gone was set";
}

#include "settings_screen_test.moc"
