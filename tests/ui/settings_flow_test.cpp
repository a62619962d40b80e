// The settings screen on real widgets, with the development cloud and a private spooler.
#include "app_harness.h"
#include "design_writers/design_writers.h"
#include "engine/folder_rules.h"
#include "log/log_session.h"
#include "minisign_tool.h"
#include "printing/worker.h"
#include "spooler.h"
#include "ui/screens/settings/settings_texts.h"
#include "ui/update_texts.h"
#include "ui/widgets/grouped_list.h"
#include "ui/widgets/progress_bar.h"
#include "updater/process_restart.h"
#include "updater/qt_self_updater.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <qcoro/qcorosignal.h>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimer>

#include <coroutine>
#include <future>
#include <utility>

using namespace nv;
using test::cloud;

namespace {

// Matches whole names, since the property is split at spaces: "cell separated" holds "separated"
// but not "separate". A null widget answers false, so a lookup that found nothing fails the check
// instead of crashing the test.
bool hasClassName(const QWidget* w, const char* name) {
    return w && w->property("class").toString().split(' ').contains(QLatin1String(name));
}

} // namespace

// The tests here seed the stored configuration first, then call start(), then openSettings(). Time
// in the app runs on m_clock, which moves only when a test advances it, so the tests pair
// advance() with a waitFor() for the work that has to finish in real time.
class SettingsFlow : public test::AppHarness {
protected:
    // A static of this name hides the base's and the test framework calls just this one, so the
    // base's version has to be called by hand. Asking for the spooler here has it there before the
    // first test prints or lists printers.
    static void SetUpTestSuite() {
        AppHarness::SetUpTestSuite();
        test::spooler();
    }

    // A paired installation bound to a machine and given `folder`; answers the machine id.
    QString seedComplete(const QString& folder) {
        // The id comes from the cloud's own answer, so the machine bound in the stored
        // configuration is one the cloud knows and can sync.
        const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
        seedPaired(machine, folder);
        return machine;
    }

    // Lets the first long-poll answer start a sync cycle and waits until it has told the label mode.
    bool firstSync() {
        // The clock is moved on at each poll, 200 ms a time, because timers on the virtual clock
        // would never fire by waiting alone. A label mode that has a value is the sign that a sync
        // has been answered.
        return waitFor([&] {
            m_clock.advance(200);
            return m_app->session().labelMode().has_value();
        });
    }

    // The folder cell must be on the screen already. With no dot in it the answer is null, which
    // hasClassName() takes as "does not have the class".
    QLabel* folderDot() {
        for (auto* l : find("folder")->findChildren<QLabel*>())
            if (hasClassName(l, "dot"))
                return l;
        return nullptr;
    }

    // Answers a marker text while the cell is missing, so that a waitFor() can go on polling while
    // the screen is being drawn.
    QString folderValue() {
        auto* cell = find<ui::CellButton>("folder");
        return cell ? cell->valueWidget()->text() : QStringLiteral("<none>");
    }
};

TEST_F(SettingsFlow, NotPairedOffersOnlyTheLinkGroupAndLeadsBackToTheStep) {
    start();
    ASSERT_TRUE(waitFor([&] { return find("code") != nullptr; }));
    openSettings();
    // For an unpaired computer these cells must not exist at all. A hidden one would fail here,
    // because find() would still return it.
    for (const char* absent : {"machine", "folder", "labels", "printer-row", "testprint", "sync", "unpair"})
        EXPECT_EQ(find(absent), nullptr) << absent;
    EXPECT_NE(find("copy"), nullptr);
    // The update bar, by contrast, is built with the screen and only hidden, so it is looked up
    // without a null check.
    EXPECT_TRUE(find("updbar")->isHidden());
    EXPECT_TRUE(hasText("Pair this computer in Nordvane Cloud → Links."));
    EXPECT_EQ(find<QLabel>("title")->text(), "Settings");
    screenshot("settings-unpaired");

    click("menu"); // now the back button
    ASSERT_TRUE(waitFor([&] { return find("code") != nullptr; }));
    EXPECT_TRUE(find("title")->isHidden());
}

TEST_F(SettingsFlow, PrinterChoiceKeepsAPrinterTheSpoolerNoLongerListsAndSavesAtOnce) {
    QTemporaryDir folder;
    seedComplete(folder.path());
    // Saved before start(), so the app loads it as its configured printer. The spooler lists just
    // "labels" and "office", which makes this one unknown to it.
    save("printerName", QJsonValue("gone-printer"));
    start();
    ASSERT_TRUE(firstSync());
    openSettings();
    auto* choice = find<QComboBox>("printer");
    ASSERT_NE(choice, nullptr);
    QStringList ids;
    for (int i = 0; i < choice->count(); ++i)
        ids << choice->itemData(i).toString();
    // The order is fixed: the default printer with an empty id, then the spooler's printers, then
    // the configured one it does not list. That puts "gone-printer" at index 3, the current index
    // checked below.
    EXPECT_EQ(ids, QStringList({"", "labels", "office", "gone-printer"}));
    EXPECT_EQ(choice->itemText(0), "Default printer");
    EXPECT_EQ(choice->currentIndex(), 3);
    EXPECT_EQ(textOf("printer-value"), "gone-printer");
    EXPECT_EQ(textOf("machine-name"), "Brother PR680W");
    EXPECT_EQ(textOf("machine-format"), "PES");
    // Only the prefix is compared, since the time after it depends on the run. The next check
    // rules out the dash that stands for "never synced".
    EXPECT_EQ(textOf("synced").left(7), "Synced ");
    EXPECT_NE(textOf("synced"), "Synced —");
    screenshot("settings-paired");

    choice->setFocus();
    // One step up from index 3 is index 2, "office". The choice is in the session's configuration
    // as soon as the key is handled, while the stored file follows later and has to be waited for.
    QTest::keyClick(choice, Qt::Key_Up);
    EXPECT_EQ(m_app->session().config()->printerName, "office"); // in memory at once
    EXPECT_EQ(textOf("printer-value"), "office");
    ASSERT_TRUE(waitFor([&] { return stored()->printerName == "office"; }));
    // Home goes to index 0. Its empty id must be kept as no printer at all, not as a printer with
    // an empty name.
    QTest::keyClick(choice, Qt::Key_Home);
    EXPECT_EQ(m_app->session().config()->printerName, std::nullopt);
    EXPECT_EQ(textOf("printer-value"), "Default printer");
    ASSERT_TRUE(waitFor([&] { return !stored()->printerName.has_value(); }));
}

// "Sync now" on the settings refreshes them in place: the screen's widgets stay the same ones, an open
// printer list stays open and the focus stays where it was.
TEST_F(SettingsFlow, ARefreshKeepsTheWidgetsAnOpenPrinterListAndTheFocus) {
    QTemporaryDir folder;
    seedComplete(folder.path());
    start();
    ASSERT_TRUE(firstSync());
    openSettings();
    QTest::qWait(50);
    // A QPointer turns null when its widget is destroyed, so a screen that was rebuilt shows up as
    // a failed check further down and not as a dangling pointer.
    QPointer<QComboBox> choice = find<QComboBox>("printer");
    ASSERT_NE(choice, nullptr);
    choice->setFocus();
    choice->showPopup();
    // Read after the popup has opened, because opening it may move the focus away from the combo
    // box. What counts is that the refresh leaves the focus where it is now.
    QWidget* const focused = QApplication::focusWidget();
    // Compares pointers and their order over the whole tree, so one widget added, removed or
    // replaced is enough to fail. It is taken with the popup open, as the popup's own widgets are
    // children of the combo box too.
    const QList<QWidget*> before = m_host.findChildren<QWidget*>();
    auto* sync = find<ui::CellButton>("sync");
    sync->click();
    // Checked with no event loop run in between: the text must change within the click itself.
    EXPECT_EQ(textOf("synced"), "Syncing…");
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(200);
        return textOf("synced") != "Syncing…";
    }));
    QTest::qWait(50);
    ASSERT_FALSE(choice.isNull());
    EXPECT_TRUE(choice->view()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), focused);
    EXPECT_EQ(m_host.findChildren<QWidget*>(), before);
    EXPECT_EQ(textOf("synced").left(7), "Synced ");
}

TEST_F(SettingsFlow, LabelModeDecidesWhichLabelCellsShow) {
    struct Case {
        const char* mode; // none: before the first sync tells it
        const char* text;
        bool labelsShown;
        bool printerShown;
    };
    // Before the mode is known the labels cell is hidden but printing is still offered. "off" is
    // the reverse: the cell shows and tells "Off", and the printer and test label cells go.
    const Case cases[] = {
        {nullptr, "", false, true},
        {"off", "Off", true, false},
        {"manual", "On request", true, true},
        {"auto", "Automatic", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "none");
        QTemporaryDir folder;
        seedComplete(folder.path());
        if (c.mode)
            cloud().settings({{"labelMode", c.mode}});
        start();
        // Without a mode set in the cloud no sync is awaited, so the screen opens while the
        // session still has no label mode.
        if (c.mode) {
            ASSERT_TRUE(firstSync());
        }
        openSettings();
        // isHidden() reads the widget's own state, whereas isVisible() would also depend on its
        // parents being shown.
        EXPECT_EQ(!find("labels")->isHidden(), c.labelsShown);
        EXPECT_EQ(textOf("labels-mode"), c.text);
        EXPECT_EQ(!find("printer-row")->isHidden(), c.printerShown);
        EXPECT_EQ(!find("testprint")->isHidden(), c.printerShown);
        // The first shown cell of the group never carries the line above it.
        if (c.printerShown) {
            // With "manual" the labels cell stands above, so the printer row carries the line.
            // With no mode told yet the printer row comes first and must not carry it. "off" is
            // left out, as the row is hidden then.
            EXPECT_EQ(hasClassName(find("printer-row"), "separated"), c.labelsShown);
        }
        if (!c.mode)
            screenshot("settings-no-label-mode");
    }
}

TEST_F(SettingsFlow, TestLabelTellsHowItWentForTwoAndAHalfSeconds) {
    struct Case {
        const char* printer;
        bool sent;
    };
    // The spooler has "labels" and takes the job. It has no "gone-printer", so the same click ends
    // in a failure.
    for (const Case& c : {Case{"labels", true}, Case{"gone-printer", false}}) {
        SCOPED_TRACE(c.printer);
        QTemporaryDir folder;
        seedComplete(folder.path());
        save("printerName", QJsonValue(c.printer));
        start();
        openSettings();
        auto* cell = find<ui::CellButton>("testprint");
        click("testprint");
        // The new text and the disabled state must be there as soon as the click returns, so a
        // second click cannot print another label while the first is under way.
        EXPECT_EQ(cell->labelWidget()->text(), "Printing…");
        EXPECT_FALSE(cell->isEnabled());
        ASSERT_TRUE(waitFor([&] { return cell->labelWidget()->text() != "Printing…"; }));
        if (c.sent) {
            EXPECT_EQ(cell->labelWidget()->text(), "Sent ✓");
            EXPECT_TRUE(cell->toolTip().isEmpty());
        } else {
            EXPECT_TRUE(cell->labelWidget()->text().startsWith("Failed: "));
            // The tooltip holds the bare reason and the label the same reason behind "Failed: ",
            // so a reason cut short on the cell can still be read in full.
            EXPECT_EQ("Failed: " + shownToolTip(cell), cell->labelWidget()->text());
            screenshot("settings-test-label-failed");
        }
        // Tests both sides of the limit: at 2499 ms the result still stands and the cell is
        // disabled, and 1 ms later, at 2500 ms, it is back to its first text, enabled and without
        // a tooltip.
        m_clock.advance(2499);
        EXPECT_FALSE(cell->isEnabled());
        m_clock.advance(1);
        EXPECT_EQ(cell->labelWidget()->text(), "Print test label");
        EXPECT_TRUE(cell->isEnabled());
        EXPECT_TRUE(cell->toolTip().isEmpty());
    }
}

// The hoop is chosen per machine and kept on this computer. A design larger than it either way round
// is written all the same, its row says so in amber, and the line goes once the hoop is large enough.
TEST_F(SettingsFlow, TheHoopIsKeptPerMachineAndFlagsADesignLargerThanIt) {
    QTemporaryDir folder;
    const QString machine = seedComplete(folder.path());
    // A 150 × 200 mm block outline: larger than 130 × 180 either way, exactly 150 × 200.
    design_writers::DesignPlan plan;
    plan.threads = {{0xc0, 0x39, 0x2b}};
    // Coordinates are in tenths of a millimetre, so 1500 by 2000 makes 150 × 200 mm. The last
    // point returns to the first and closes the outline.
    for (const auto& [x, y] : {std::pair{0, 0}, {1500, 0}, {1500, 2000}, {0, 2000}, {0, 0}})
        plan.records.push_back({x, y, designs::StitchKind::Stitch});
    plan.records.push_back({0, 0, designs::StitchKind::End});
    cloud().addOrder(machine, "Jacket back.pes", design_writers::writePes(plan));
    const logging::LogSession log({m_data.filePath("logs")});
    // Counts the matching lines among the last 200 in the log. The log writes "larger" in lower
    // case and the status screen "Larger", so the filter leaves out the first word's capital form.
    const auto logged = [] {
        return logging::recentLines(200).filter("larger than the 130 × 180 mm hoop").size();
    };
    start();
    ASSERT_TRUE(firstSync());
    ASSERT_TRUE(waitFor([&] { return shown<QLabel>("summary") != nullptr; }));
    EXPECT_TRUE(shown<QLabel>("summary")->text().startsWith("150 × 200 mm"))
        << textOf("summary").toStdString();
    EXPECT_EQ(shown<QLabel>("hoop-warning"), nullptr) << "no hoop set: nothing to compare with";
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("Jacket back.pes")));

    // Picks an entry by keyboard. Home comes first so that the index counts from the top whatever
    // was chosen before; index 2 is then two steps down, passing 100 × 100 and ending on 130 ×
    // 180. An ASSERT in here leaves only the lambda, not the test.
    const auto chooseHoop = [&](int index) {
        openSettings();
        auto* choice = find<QComboBox>("hoop");
        ASSERT_NE(choice, nullptr);
        choice->setFocus();
        QTest::keyClick(choice, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(choice, Qt::Key_Down);
    };
    // On the settings screen the "menu" button leads back. The summary shows only on the status
    // screen, so waiting for it tells that the switch is complete.
    const auto backToStatus = [&] {
        click("menu");
        ASSERT_TRUE(waitFor([&] { return shown<QLabel>("summary") != nullptr; }));
    };

    openSettings();
    auto* choice = find<QComboBox>("hoop");
    ASSERT_NE(choice, nullptr);
    QStringList offered;
    for (int i = 0; i < choice->count(); ++i)
        offered << choice->itemText(i);
    EXPECT_EQ(offered, QStringList({"Not set", "100 × 100 mm", "130 × 180 mm", "160 × 260 mm", "200 × 200 mm",
                                    "200 × 300 mm", "240 × 360 mm", "Other…"}));
    EXPECT_EQ(textOf("hoop-value"), "Not set");
    backToStatus();

    // Neither way round fits: upright, 150 is more than 130; turned, 200 is more than 180 on the
    // long side, so the warning has to appear.
    chooseHoop(2);
    EXPECT_EQ(textOf("hoop-value"), "130 × 180 mm");
    EXPECT_EQ(m_app->session().config()->hoop, (engine::Hoop{130, 180})); // in memory at once
    ASSERT_TRUE(waitFor([&] { return stored()->hoop == engine::Hoop{130, 180}; }));
    screenshot("settings-hoop");
    backToStatus();
    ASSERT_TRUE(waitFor([&] { return shown<QLabel>("hoop-warning") != nullptr; }));
    EXPECT_EQ(shown<QLabel>("hoop-warning")->text(), "Larger than the 130 × 180 mm hoop");
    EXPECT_TRUE(hasClassName(shown<QLabel>("hoop-warning"), "warn-text"));
    screenshot("status-larger-than-hoop");
    // The log has it once, whatever the syncs after.
    EXPECT_EQ(logged(), 1);
    // A minute on the virtual clock lets further syncs come due, and the real wait gives their
    // answers time to arrive. The count must still be 1 after that.
    m_clock.advance(60000);
    QTest::qWait(300);
    EXPECT_EQ(logged(), 1);

    // Another size: exactly the design's, which fits.
    chooseHoop(7);
    auto* width = shown<QSpinBox>("hoop-width");
    auto* height = shown<QSpinBox>("hoop-height");
    ASSERT_NE(width, nullptr);
    ASSERT_NE(height, nullptr);
    // Entered turned against the design: 200 wide and 150 high for a design 150 wide and 200 high.
    // The warning goes only if both ways round are tried and an equal size counts as fitting.
    width->setValue(200);
    height->setValue(150);
    screenshot("settings-hoop-other");
    click("hoop-use");
    EXPECT_EQ(textOf("hoop-value"), "200 × 150 mm");
    ASSERT_TRUE(waitFor([&] { return stored()->hoop == engine::Hoop{200, 150}; }));
    backToStatus();
    EXPECT_EQ(shown<QLabel>("hoop-warning"), nullptr);
    // A refresh after a sync keeps it so.
    m_clock.advance(60000);
    QTest::qWait(300);
    EXPECT_EQ(shown<QLabel>("hoop-warning"), nullptr);

    // Per machine: another machine bound on this computer has its own, not set yet; the first one's
    // comes back with it.
    const QString other = cloud().addMachine("Tajima", "PES").value("id").toString();
    // Only the bound machine is changed. The stored hoop is read for whichever machine is bound at
    // that moment, so switching the id there and back shows that each keeps its own.
    save("machineId", QJsonValue(other));
    EXPECT_EQ(stored()->hoop, std::nullopt);
    save("machineId", QJsonValue(machine));
    EXPECT_EQ(stored()->hoop, (engine::Hoop{200, 150}));
}

TEST_F(SettingsFlow, FolderCellShowsTheLeafAndPicksAgain) {
    QTemporaryDir root;
    const QString drive = root.filePath("EMBROIDERY");
    seedComplete(drive + "/"); // a path with a trailing separator, not reachable yet
    start();
    openSettings();
    EXPECT_EQ(folderValue(), "Not reachable");
    EXPECT_TRUE(hasClassName(folderDot(), "bad"));
    screenshot("settings-folder-unreachable");

    // The same folder, now plugged in: drawn again with its green dot and its leaf.
    ASSERT_TRUE(QDir().mkpath(drive));
    m_dialogs.folder = drive + "/";
    click("folder");
    ASSERT_TRUE(waitFor([&] { return folderValue() == "EMBROIDERY"; }));
    EXPECT_TRUE(hasClassName(folderDot(), "ok"));
    // The dot comes first, 6 px before the value.
    QTest::qWait(50);
    QWidget* row = find("folder");
    QLabel* value = find<ui::CellButton>("folder")->valueWidget();
    // Both edges are mapped into the row, since the two labels may have different parents. The
    // value's left edge is taken from its contents rectangle, so its own margins do not count: a
    // dot ending at x = 108 needs the text area to begin at 114.
    const int dotRight = folderDot()->mapTo(row, QPoint(folderDot()->width(), 0)).x();
    const int valueLeft = value->mapTo(row, QPoint(value->contentsRect().left(), 0)).x();
    EXPECT_EQ(valueLeft - dotRight, 6);
    EXPECT_EQ(m_dialogs.askedStartFolder, std::nullopt); // it was not reachable when drawn
    // Kept to prove that the cell is updated and never replaced: the later checks compare it with
    // what find() returns.
    QPointer<QWidget> cell = find("folder");

    // The same folder while reachable: nothing happens.
    click("folder");
    // The folder is reachable now, so the dialog is opened in it. The first time it was given no
    // start folder.
    EXPECT_EQ(m_dialogs.askedStartFolder, drive + "/");
    // Gives a save or redraw that should not happen the time to show itself before the check that
    // nothing changed.
    QTest::qWait(200);
    EXPECT_EQ(find("folder"), cell.data());

    // Another folder that is not there: the error line, and still the old folder.
    m_dialogs.folder = root.filePath("unplugged");
    click("folder");
    ASSERT_TRUE(waitFor([&] { return find("folder-error")->isVisible(); }));
    EXPECT_EQ(textOf("folder-error"), "That folder is not reachable.");
    EXPECT_EQ(stored()->targetDir, drive + "/");

    // Folders that may never be the machine's: refused with the reason, the old folder kept.
    const engine::ProtectedFolders places = engine::protectedFolders();
    // Each place is paired with the reason it must be refused for. The "logs" entry lies inside
    // the data directory, which shows that folders below a protected one are refused as well.
    const std::vector<std::pair<QString, QString>> refused{
        {QDir::homePath(), "it is the home folder"},
        {"/", "it is the root folder"},
        {"/etc", "it is a system folder"},
        {places.userSettings.value(0), "it holds your settings and program data"},
        {places.dataDirectory, "it holds this program's own data"},
        {places.dataDirectory + "/logs", "it holds this program's own data"},
    };
    for (const auto& [folder, why] : refused) {
        SCOPED_TRACE(folder.toStdString());
        m_dialogs.folder = folder;
        click("folder");
        ASSERT_TRUE(waitFor([&] { return textOf("folder-error").endsWith(why + "."); }));
        EXPECT_EQ(textOf("folder-error"), "That folder cannot be the machine's folder: " + why + ".");
        EXPECT_EQ(stored()->targetDir, drive + "/");
    }

    // Another folder that is there: saved and shown in the same cell.
    m_dialogs.folder = root.path();
    click("folder");
    // The configuration is waited for first and the cell after it. The same cell must then show
    // the new leaf, with the error line of the last refusal gone.
    ASSERT_TRUE(waitFor([&] { return stored()->targetDir == root.path(); }));
    ASSERT_TRUE(waitFor([&] { return folderValue() == QDir(root.path()).dirName(); }));
    EXPECT_TRUE(find("folder-error")->isHidden());
    EXPECT_EQ(find("folder"), cell.data());
}

TEST_F(SettingsFlow, LongValuesAreCutWithAnEllipsisWithinTheWindow) {
    QTemporaryDir root;
    const QString leaf = QStringLiteral("Embroidery designs for the spring collection 2027 (Tajima 6)");
    const QString printer = QStringLiteral("Zebra ZD421 label printers in the packing room, second floor");
    // Guards the two literals: both must stay long enough to be cut, or the checks below would
    // have no ellipsis to find.
    ASSERT_EQ(leaf.size(), 60);
    ASSERT_EQ(printer.size(), 60);
    ASSERT_TRUE(QDir().mkpath(root.filePath(leaf)));
    seedComplete(root.filePath(leaf));
    save("printerName", QJsonValue(printer));
    start();
    openSettings();
    ASSERT_TRUE(hasClassName(folderDot(), "ok"));
    screenshot("settings-long-values");

    struct Case {
        const char* cell;
        QLabel* value;
        QString full;
    };
    const Case cases[] = {{"folder", find<ui::CellButton>("folder")->valueWidget(), leaf},
                          {"printer-row", find<QLabel>("printer-value"), printer}};
    const QRect window = m_host.rect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        QWidget* cell = find(c.cell);
        ASSERT_NE(c.value, nullptr);
        EXPECT_TRUE(c.value->text().endsWith(u'…')) << c.value->text().toStdString();
        // Dropping the last character removes the ellipsis, and what is left must be the beginning
        // of the full value: "Embroidery des…" gives "Embroidery des". So the text is cut at its
        // end, not in the middle.
        EXPECT_TRUE(c.full.startsWith(c.value->text().chopped(1)));
        // The value may take at most 74 % of its cell, which leaves room for the caption: in a
        // cell 372 px wide that is 275 px.
        EXPECT_LE(c.value->width(), cell->width() * 0.74);
        // Both rectangles are mapped into the host window, so a cell pushed out over the edge by a
        // long value is caught even if the text in it was cut.
        EXPECT_TRUE(window.contains(QRect(cell->mapTo(&m_host, QPoint()), cell->size())));
        EXPECT_TRUE(window.contains(QRect(c.value->mapTo(&m_host, QPoint()), c.value->size())));
    }
}

TEST_F(SettingsFlow, ToolTipsShowOutsideTextAsItIs) {
    QTemporaryDir root;
    // Qt draws a tooltip that looks like markup as rich text, which would swallow the tags; the
    // path must appear letter for letter. The slash in the closing tag is a path separator, so
    // mkpath() makes two levels here.
    const QString folder = root.filePath("<b>EMBROIDERY</b>");
    ASSERT_TRUE(QDir().mkpath(folder));
    seedComplete(folder);
    start();
    openSettings();
    EXPECT_EQ(shownToolTip(find("folder")), folder);
}

TEST_F(SettingsFlow, OpenedBeforeTheFirstLoadIsStillDrawn) {
    QTemporaryDir folder;
    seedComplete(folder.path());
    start(false);
    // The case depends on this: start(false) returns before the session has a configuration, and
    // the settings have to be drawn all the same once it is there.
    ASSERT_EQ(m_app->session().config(), nullptr);
    openSettings();
    EXPECT_NE(find("folder"), nullptr);
    EXPECT_EQ(textOf("machine-name"), "Brother PR680W");
}

TEST_F(SettingsFlow, EveryControlIsNamedAndReachedByTabInReadingOrder) {
    QTemporaryDir folder;
    seedComplete(folder.path());
    start();
    ASSERT_TRUE(firstSync());
    openSettings();
    QTest::qWait(50);
    expectNamedAndTabbedInReadingOrder();
}

TEST_F(SettingsFlow, CopyDiagnosticsWorksAlsoWhereTheClipboardServiceRefuses) {
    QTemporaryDir folder;
    seedComplete(folder.path());
    start();
    openSettings();
    // No sync may run in between: the clock is moved on to see the cell's text come back, and would
    // otherwise let the first long-poll answer start one, so that the last sync's line differs.
    m_app->stopWork();
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refusing" : "accepting");
        m_clipboard.refuse = refuse;
        // Emptied before each pass, so the second cannot succeed on the text the first left
        // behind.
        QApplication::clipboard()->clear();
        auto* cell = find<ui::CellButton>("copy");
        click("copy");
        EXPECT_EQ(cell->labelWidget()->text(), "Copied");
        const QStringList lines = QApplication::clipboard()->text().split('\n');
        ASSERT_EQ(lines.size(), 9);
        EXPECT_EQ(lines[0], "Nordvane Link " + m_system.appVersion().value_or("unknown"));
        EXPECT_EQ(lines[2], "Machine: Brother PR680W (PES)");
        EXPECT_EQ(lines[3], "Folder: " + folder.path() + " (reachable)");
        // Holds because no sync was awaited and work was stopped above; a sync in between would
        // put a time here.
        EXPECT_EQ(lines[5], "Last sync: —");
        EXPECT_EQ(lines[6], "Last error: none");
        EXPECT_EQ(lines[7], "Server: http://127.0.0.1:3030");
        for (auto* w : m_host.findChildren<QWidget*>())
            EXPECT_FALSE(hasClassName(w, "offscreen")); // the fallback's text area is gone again
        m_clock.advance(2000);
        EXPECT_EQ(cell->labelWidget()->text(), "Copy diagnostics");
    }
}

TEST_F(SettingsFlow, UnpairingAsksFirst) {
    QTemporaryDir folder;
    seedComplete(folder.path());
    start();
    openSettings();
    m_dialogs.confirmAnswer = false;
    click("unpair");
    // The four texts are the title, the question, the accepting button and the refusing button, in
    // that order.
    EXPECT_EQ(m_dialogs.confirmAsked,
              QStringList({"Nordvane Link", "Unpair this computer?", "Unpair", "Cancel"}));
    // Time for a wrongly started unpairing to take effect; the screen and the stored token must
    // both outlast it.
    QTest::qWait(100);
    EXPECT_NE(find("unpair"), nullptr);
    EXPECT_TRUE(stored()->deviceToken.has_value());

    m_dialogs.confirmAnswer = true;
    click("unpair");
    ASSERT_TRUE(waitFor([&] { return find("code") != nullptr; }));
    // Unpairing drops the token and the machine binding together, so a later pairing does not
    // begin with the old machine.
    EXPECT_FALSE(stored()->deviceToken.has_value());
    EXPECT_FALSE(stored()->machineId.has_value());
}

TEST(SettingsTexts, FolderLeaf) {
    // Trailing separators of either kind are dropped, even two of them, before the last part is
    // taken. A drive or the root has no leaf and is given back whole, so the cell is never empty.
    const std::pair<const char*, const char*> cases[] = {
        {"/media/op/EMBROIDERY", "EMBROIDERY"},
        {"/media/op/EMBROIDERY/", "EMBROIDERY"},
        {"D:\\designs\\\\", "designs"},
        {"C:\\", "C:\\"},
        {"E:", "E:"},
        {"/", "/"},
    };
    for (const auto& [path, leaf] : cases)
        EXPECT_EQ(ui::folderLeaf(path), leaf) << path;
}

TEST(SettingsTexts, PrinterOptions) {
    const QList<engine::PrinterEntry> listed{{"labels", "Zebra GK420d"}, {"office", "Office"}};
    struct Case {
        std::optional<QString> configured;
        QStringList ids;
        int selected;
    };
    // A configured printer the list lacks is appended, so "gone" becomes the fourth option and is
    // selected at index 3. With none configured the default at index 0 is selected.
    const Case cases[] = {
        {std::nullopt, {"", "labels", "office"}, 0},
        {QString("office"), {"", "labels", "office"}, 2},
        {QString("gone"), {"", "labels", "office", "gone"}, 3},
    };
    for (const Case& c : cases) {
        const auto options = ui::printerOptions(listed, c.configured);
        QStringList ids;
        for (const auto& o : options)
            ids << o.id;
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(options.first().name, "Default printer");
        EXPECT_EQ(ui::selectedPrinterOption(options, c.configured), c.selected);
    }
}

TEST(SettingsTexts, CountsAndTimes) {
    EXPECT_EQ(ui::fileCountText(0), "0 files");
    EXPECT_EQ(ui::fileCountText(1), "1 file");
    EXPECT_EQ(ui::fileCountText(2), "2 files");
    EXPECT_EQ(ui::labelModeText(std::nullopt), "");
    // Passed in as the present moment, so the result does not depend on the day the test runs. A
    // time on the same date is shown as hours and minutes alone; the same time a day earlier must
    // look different.
    const QDateTime noon(QDate(2026, 12, 16), QTime(12, 0));
    EXPECT_EQ(ui::syncTimeText(std::nullopt, noon), "—");
    EXPECT_EQ(ui::syncTimeText(QDateTime(QDate(2026, 12, 16), QTime(9, 5)).toMSecsSinceEpoch(), noon),
              "09:05");
    EXPECT_NE(ui::syncTimeText(QDateTime(QDate(2026, 12, 15), QTime(9, 5)).toMSecsSinceEpoch(), noon),
              "09:05");
}

TEST(SettingsTexts, ATimeFromTodayInTheLocalesFormat) {
    struct Case {
        const char* locale;
        QTime at;
        const char* shown; // AM/PM marks compared without the space before them, which varies
    };
    const Case cases[] = {
        {"de_DE", QTime(9, 5), "09:05"},
        {"de_DE", QTime(21, 5), "21:05"},
        {"en_US", QTime(9, 5), "09:05AM"},
        {"en_US", QTime(21, 5), "09:05PM"},
    };
    // Holds the default locale to be put back at the end. The default is shared by the whole
    // process, so later tests would otherwise format times in the last case's locale.
    const QLocale before;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.at.toString().toStdString());
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        // Late in the evening, so that both 9:05 and 21:05 lie earlier on the same day.
        const QDateTime today(QDate(2026, 12, 16), QTime(23, 0));
        QString shown = ui::syncTimeText(QDateTime(today.date(), c.at).toMSecsSinceEpoch(), today);
        shown.remove(QRegularExpression(QStringLiteral("\\s")));
        EXPECT_EQ(shown, c.shown);
    }
    QLocale::setDefault(before);
}

namespace {

// What a frame waits on until the test lets it go on.
class Gate {
public:
    // Never ready, so each co_await on it suspends and leaves its handle with the gate. There is
    // room for one handle: a second frame waiting at the same time would replace the first.
    struct Awaiter {
        Gate* gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { gate->m_waiting = waiting; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
    void open() {
        // The handle is taken out before the frame is resumed, so a frame that waits again at once
        // stores its new handle without losing it. Opening with nobody waiting does nothing and is
        // not remembered.
        if (const std::coroutine_handle<> waiting = std::exchange(m_waiting, {}))
            waiting.resume();
    }

private:
    std::coroutine_handle<> m_waiting;
};

// A release that downloads 40 % of its 1000 bytes and then waits, until the test lets it end: what the
// screens show meanwhile.
class HalfwayUpdate final : public updater::SelfUpdater {
public:
    QCoro::Task<std::optional<updater::Update>> check() override {
        updater::Update update;
        update.version = "1.5.0";
        update.currentVersion = "1.4.3";
        co_return update;
    }
    QCoro::Task<updater::UpdateInstaller> installer() override {
        co_return updater::UpdateInstaller::Program;
    }
    // Reports the total first and one piece after it, which makes 400 of 1000 bytes, or 40 %. It
    // then suspends on the gate, so the update stays at that point for as long as the test looks
    // at the screens.
    QCoro::Task<> downloadAndInstall(updater::Update, updater::DownloadProgress progress) override {
        updater::DownloadEvent started;
        started.contentLength = 1000;
        progress(started);
        updater::DownloadEvent piece;
        piece.kind = updater::DownloadEvent::Kind::Progress;
        piece.chunkLength = 400;
        progress(piece);
        co_await m_rest.wait();
        ended = true;
    }
    QCoro::Task<> restart() override { co_return; }

    // The rest arrives; no frame of the update is left waiting when the test ends.
    void finish() { m_rest.open(); }
    // Set after the gate has let the download go on. The gate resumes the frame inside finish(),
    // so the test can read this right after that call.
    bool ended = false;

private:
    Gate m_rest;
};

} // namespace

TEST_F(SettingsFlow, AnUpdateUnderWayShowsOnBothScreens) {
    auto halfway = std::make_unique<HalfwayUpdate>();
    // The plain pointer is taken before ownership moves to m_updater, as finish() is not part of
    // the interface held there.
    HalfwayUpdate* update = halfway.get();
    m_updater = std::move(halfway);
    // The checker works on the updater it was given, so a new one has to be made once the updater
    // has been exchanged, and before start().
    m_updates = std::make_unique<updater::UpdateChecker>(*m_updater, m_clock);
    QTemporaryDir folder;
    seedComplete(folder.path());
    start();
    ASSERT_TRUE(waitFor([&] { return find<ui::ProgressBar>("bar") != nullptr; }));
    EXPECT_EQ(find<ui::ProgressBar>("bar")->percent(), 40);
    EXPECT_EQ(textOf("update-text"), "Downloading update 1.5.0…");
    screenshot("status-update-in-progress");

    openSettings();
    EXPECT_FALSE(find("updbar")->isHidden());
    // Searched for inside the update bar, so that the status screen's progress bar cannot be taken
    // for it.
    auto* bar = find("updbar")->findChild<ui::ProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->percent(), 40);
    EXPECT_EQ(textOf("upd"), ui::updateLabel(m_updates->state()));
    screenshot("settings-update-in-progress");

    update->finish();
    EXPECT_TRUE(update->ended);
}

namespace {

// Being asked to restart is itself the failure. ADD_FAILURE() is used because an ASSERT would need
// a plain return, which a coroutine cannot have.
class NoRestart final : public updater::ProcessRestart {
public:
    QCoro::Task<> restart() override {
        ADD_FAILURE() << "no restart was asked for";
        co_return;
    }
};

} // namespace

// The real self-updater of a program in a folder closed to writes that no package owns asks the
// development cloud: a newer signed release is told in the settings with where it can be had, never
// fetched, and not left to a software updater that knows nothing of it.
TEST_F(SettingsFlow, AReleaseForAProgramInAClosedFolderIsOnlyAnnounced) {
    QTemporaryDir install;
    ASSERT_TRUE(QDir(install.path()).mkdir("bin"));
    const QString program = install.filePath("bin/nordvane-link");
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho old\n");
    file.close();
    // Read and execute for everyone, write for nobody. Set on the program and then on its folder,
    // so the new version can be neither written over the old one nor put beside it.
    const QFile::Permissions closed = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(program, closed));
    ASSERT_TRUE(QFile::setPermissions(install.filePath("bin"), closed));
    test::makeMinisignKeys(install.path(), "release");
    test::DevCloud::Release release;
    release.version = "1.5.0";
    release.package = "#!/bin/sh\necho new\n";
    release.signature = test::minisignSignature(install.path(), "release", release.package,
                                                "nordvane-link 1.5.0 linux-x86_64");
    cloud().publishRelease(release);

    NoRestart restart;
    // Told that the running version is 1.4.3 on linux and x86_64, so the published 1.5.0 counts as
    // newer. The public key belongs to the pair that signed the release, and the double braces in
    // the address are left for the updater to fill in.
    m_updater = std::make_unique<updater::QtSelfUpdater>(
        m_http, m_clock, restart,
        updater::SelfUpdaterSettings{
            cloud().baseUrl() + "/api/updates/{{target}}/{{arch}}/{{current_version}}",
            test::minisignPublicKey(install.path(), "release"),
            updater::ReleaseTarget{"linux", "x86_64", std::nullopt, "1.4.3"}, program});
    m_updates = std::make_unique<updater::UpdateChecker>(*m_updater, m_clock);
    QTemporaryDir folder;
    seedComplete(folder.path());
    start();
    openSettings();
    const QString announced = "Version 1.5.0 is available — the program's folder is not writable, so it "
                              "cannot update itself. Get the new version from " +
                              cloud().baseUrl() + "/downloads/nordvane-link-1.5.0";
    ASSERT_TRUE(waitFor([&] { return textOf("updnote") == announced; })) << textOf("updnote").toStdString();
    EXPECT_TRUE(find("updnote")->isVisible());
    // No progress bar, no download counted by the cloud and nothing but the program in its folder,
    // hidden files included: the release was announced and not fetched.
    EXPECT_EQ(find("updbar")->findChild<ui::ProgressBar*>(), nullptr);
    EXPECT_EQ(cloud().releaseDownloads(), 0);
    EXPECT_EQ(QDir(install.filePath("bin")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"nordvane-link"});
    screenshot("settings-update-available");
    stopApp();
    cloud().withdrawRelease();
    // The owner gets write permission back, as the temporary directory could not remove the
    // program from a closed folder when it cleans up.
    QFile::setPermissions(install.filePath("bin"), closed | QFile::WriteOwner);
}

namespace {

// The command table as the page reaches it, noting each command as it starts and as it answers.
class NotedCommands final : public Commands {
public:
    explicit NotedCommands(Commands& table)
        : m_table(table) {}

    QStringList started;
    QStringList answered;

    // The name is noted before the call is passed on and again once the answer is in, so a command
    // found in the first list but not in the second is still waiting. The frame writes to this
    // object after the await, so the object must outlive each call.
    QCoro::Task<CommandResult> invoke(QString name, QJsonObject args) override {
        started << name;
        QCoro::Task<CommandResult> call = m_table.invoke(name, std::move(args));
        CommandResult result = co_await std::move(call);
        answered << name;
        co_return result;
    }
    QCoro::Task<CommandResult> invokeWithBytes(QString name, QJsonObject args, BinaryArgs bytes) override {
        started << name;
        QCoro::Task<CommandResult> call = m_table.invokeWithBytes(name, std::move(args), std::move(bytes));
        CommandResult result = co_await std::move(call);
        answered << name;
        co_return result;
    }

private:
    Commands& m_table;
};

// Holds the print worker's one thread with a job of its own, as a slow spooler call would: the
// page's printing commands wait behind it until it is let go.
class WorkerHold {
public:
    // The job takes its own copy of the shared future, so the worker's thread touches no member of
    // this object. The task is built from m_opened, which must therefore be declared before m_job.
    WorkerHold()
        : m_job(printing::onWorker<int>([opened = m_opened] {
            opened.wait();
            return 0;
        })) {}
    // Lets go here too, so that an ASSERT leaving the test early does not keep the worker blocked
    // for the tests after it.
    ~WorkerHold() { letGo(); }

    // May be called more than once: setting a promise a second time would throw, so the flag turns
    // later calls into nothing. It returns when the holding job has ended, and the jobs queued
    // behind it can then run.
    void letGo() {
        if (m_let)
            return;
        m_let = true;
        m_gate.set_value();
        const Result<int> ended = test::runTask(std::move(m_job));
        EXPECT_TRUE(ended.ok());
    }

private:
    std::promise<void> m_gate;
    std::shared_future<void> m_opened = m_gate.get_future().share();
    QCoro::Task<Result<int>> m_job;
    bool m_let = false;
};

// The id of a timer set and cancelled at once: one more than the last one, unless a timer was set
// in between.
async::TimerId probeTimer(test::VirtualClock& clock) {
    const async::TimerId id = clock.after(0, [] {});
    clock.cancel(id);
    return id;
}

class SettingsFlowGone : public SettingsFlow {
protected:
    void SetUp() override {
        SettingsFlow::SetUp();
        // Replaces the client the base has set up with one that goes through the recorder. It has
        // to happen before start(), so that the app's commands are noted from the first.
        m_native = std::make_unique<engine::NativeCommandClient>(m_noted);
    }

    NotedCommands m_noted{m_commands};
};

} // namespace

// The app with its settings screen goes (as at "Quit") while a step of the screen waits on the print
// worker: the printer list the drawing needs, or the test label being printed. The worker's own job
// ends as it would; nothing of the screen runs after it (AddressSanitizer build): no command is
// started and no timer set any more.
TEST_F(SettingsFlowGone, AStepWaitingOnThePrintWorkerRunsNothingAfterTheScreenIsGone) {
    struct Case {
        const char* step;
        const char* command;
    };
    // On the status screen "menu" opens the settings, whose drawing asks for the printer list. For
    // the test label the settings are opened first, while the worker is still free.
    for (const Case& c : {Case{"drawing", "list_printers"}, Case{"test label", "print_pdf"}}) {
        SCOPED_TRACE(c.step);
        QTemporaryDir folder;
        seedComplete(folder.path());
        save("printerName", QJsonValue("labels"));
        start();
        QPointer<ui::CellButton> cell;
        if (QLatin1String(c.step) == QLatin1String("test label")) {
            openSettings();
            cell = find<ui::CellButton>("testprint");
            ASSERT_NE(cell, nullptr);
        }
        // Answers from the start and from drawing the screen are forgotten, so the wait for this
        // command's answer below cannot be met by an older one.
        m_noted.answered.clear();
        // The worker has to be held before the click, or the command could be answered before the
        // app is taken away.
        auto hold = std::make_unique<WorkerHold>();
        click(cell ? "testprint" : "menu");
        ASSERT_TRUE(waitFor([&] { return m_noted.started.contains(c.command); }));
        // Cleared once the command is known to be under way: whatever appears in this list from
        // here on was started after the screen had gone.
        m_noted.started.clear();

        m_app.reset();
        EXPECT_TRUE(cell.isNull()) << "the screen goes with the app";
        // Timer ids count up by one. If this probe gets 41, the one at the end must get 42; a 43
        // would mean that something set a timer in between.
        const async::TimerId probe = probeTimer(m_clock);
        hold->letGo();
        // The command still comes to its answer without the screen. Draining the events afterwards
        // gives anything that would wrongly follow from it the chance to run before the checks.
        ASSERT_TRUE(waitFor([&] { return m_noted.answered.contains(c.command); }));
        test::drainEvents();

        EXPECT_EQ(m_noted.started, QStringList()) << "a command started after the screen was gone";
        EXPECT_EQ(probeTimer(m_clock), probe + 1) << "a timer was set after the screen was gone";

        // Empties the host window for the next pass. Only direct children are deleted, because
        // each takes its own children with it; the layout is no widget and goes separately, as a
        // widget that still has one does not accept another.
        qDeleteAll(m_host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        delete m_host.layout();
    }
}
