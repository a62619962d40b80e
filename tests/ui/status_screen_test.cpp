/*
 * Builds the status screen from plain values and checks what an operator would read, press or hear
 * from a screen reader. A Fixture holds those values; its build() turns them into a new widget,
 * and the helpers then look labels and buttons up by object name or by text. Changing the fixture
 * does not touch a screen already built, so a test builds again to see the change. Two tests
 * instead keep one ui::StatusScreen and apply a new model to it, to check what happens in place.
 * Pictures are saved along the way but compared with nothing.
 */
#include "program_window.h"
#include "ui/app/page.h"
#include "ui/screens/status/status_screen.h"
#include "ui/widgets/progress_bar.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextDocumentFragment>

using namespace nv;

namespace {

// The values behind one screen, set to a paired machine with nothing synced, no update and no note
// open. A test changes just the fields it is about and then calls build().
struct Fixture {
    engine::LinkConfig config{QStringLiteral("http://127.0.0.1:3030"),
                              QStringLiteral("token"),
                              QStringLiteral("m1"),
                              QStringLiteral("Brother PR680W"),
                              QStringLiteral("PES"),
                              QStringLiteral("/media/operator/EMBROIDERY/designs/this-folder-name-is-long"),
                              {},
                              {},
                              {},
                              {}};
    engine::LastSync lastSync;
    engine::SyncState syncState;
    labels::PrinterView printer;
    updater::UpdateState update;
    int pending = 0;
    // Holds the id of the order whose problem note is open, such as "item-0"; unset, the orders
    // show their buttons.
    std::optional<QString> noteEditing;

    // Each call makes a separate screen from the values as they are now, owned by the caller. It
    // comes back sized but not shown, so visibility has to be asked relative to the screen until a
    // test calls show().
    std::unique_ptr<QWidget> build() {
        ui::StatusModel model{config, lastSync,    syncState,   printer, pending, QStringLiteral("linux"),
                              update, noteEditing, std::nullopt};
        // The actions do nothing, but each is a callable, so pressing a button could not run an
        // empty function.
        ui::StatusActions actions{[] {}, [] {}, [](QString) {}, [](QString) {}, [](QString, QString) {}};
        std::unique_ptr<QWidget> w(ui::buildStatusScreen(model, actions));
        w->resize(372, 640);
        return w;
    }
};

QString textOf(QWidget* root, const char* name) {
    auto* l = root->findChild<QLabel*>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("<none>");
}

// The children of `root` that are shown (or would be, once `root` is), optionally of one name.
template <typename T = QWidget>
QList<T*> shown(QWidget* root, const QString& name = {}) {
    // isVisibleTo(root) asks whether anything between the widget and root was hidden, so it works
    // on a screen that was never shown, where isVisible() would be false for each child. A null
    // name matches children of any name, and root itself is not in the list.
    QList<T*> found;
    for (T* each : root->findChildren<T*>(name))
        if (each->isVisibleTo(root))
            found.append(each);
    return found;
}

// Compares the whole text of a label, not a part of it, and passes over hidden labels.
bool showsText(QWidget* root, const QString& text) {
    for (QLabel* l : shown<QLabel>(root))
        if (l->text() == text)
            return true;
    return false;
}

void screenshot(QWidget* w, const QString& name) {
    // The pictures go beside the test program. grab() also renders a widget that is not on screen,
    // so no show() is needed first, and a picture of the same name is replaced.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    w->grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

// The files are set even for a count of 0: an empty list is a sync that found no orders, which the
// screen shows differently from no sync at all.
engine::SyncResult resultWith(int files) {
    engine::SyncResult r;
    r.files = std::vector<engine::SyncFile>{};
    // Gives a mix of rows: the first flag is false for every third file and the second is true for
    // item-1 alone. With 7 files, item-2 and item-5 have the first flag false, and the names run
    // from order-1000.pes to order-1006.pes.
    for (int i = 0; i < files; ++i)
        r.files->push_back({QStringLiteral("item-%1").arg(i), QStringLiteral("order-%1.pes").arg(1000 + i),
                            i % 3 != 2, i == 1});
    return r;
}

} // namespace

class StatusScreen : public ::testing::Test {
protected:
    // The style sheet belongs to the application, so setting it once before the first test is
    // enough. It must be there before a screen is measured, since fonts and margins from it change
    // sizes.
    static void SetUpTestSuite() { qApp->setStyleSheet(ui::styleSheet()); }
};

// With lastSync untouched the time is a bare "…" and the orders card is absent, not empty. The
// machine's name comes from the config, so it is there from the start.
TEST_F(StatusScreen, BeforeTheFirstSyncShowsNoTimeAndNoOrders) {
    Fixture f;
    auto w = f.build();
    EXPECT_EQ(textOf(w.get(), "synced-at"), "…");
    EXPECT_EQ(textOf(w.get(), "online"), "Online");
    EXPECT_EQ(textOf(w.get(), "machine"), "Brother PR680W");
    EXPECT_TRUE(shown(w.get(), "orders").isEmpty());
    EXPECT_NE(w->findChild<QPushButton*>("sync"), nullptr);
    screenshot(w.get(), "status-before-first-sync");
}

TEST_F(StatusScreen, OrdersCardListsSixAndCountsTheRest) {
    Fixture f;
    f.lastSync.at = 1'781'000'000'000;
    // One order more than the card lists: six get a row with two buttons each, and 7 - 6 leaves
    // "…and 1 more".
    f.lastSync.result = resultWith(7);
    auto w = f.build();
    EXPECT_EQ(shown<QPushButton>(w.get()).size(), 6 * 2 + 1); // Sewn ✓ and Problem per order, Sync now
    EXPECT_EQ(textOf(w.get(), "more"), "…and 1 more");
    screenshot(w.get(), "status-seven-orders");

    // An empty list keeps the card and puts a sentence in it, unlike the screen before the first
    // sync.
    f.lastSync.result = resultWith(0);
    auto empty = f.build();
    EXPECT_EQ(shown(empty.get(), "orders").size(), 1);
    EXPECT_TRUE(showsText(empty.get(), "Nothing waiting — paid orders appear here."));
}

// A file the machine's drive cannot take says why on its own row, and the folder away shows on the
// error line while the cloud stays online.
TEST_F(StatusScreen, WhyAFileIsNotOnTheMachineShowsOnItsRowAndTheFolderOnTheErrorLine) {
    Fixture f;
    f.lastSync.at = 1'781'000'000'000;
    f.lastSync.result = resultWith(2);
    // resultWith() marks item-1 as failed. Both flags are cleared so that the problem text alone
    // explains the row, and item-0, which has none, must add no second "problem" label.
    f.lastSync.result->files->at(1).onMachine = false;
    f.lastSync.result->files->at(1).failed = false;
    f.lastSync.result->files->at(1).problem = QStringLiteral("same file name as order item-0");
    auto w = f.build();
    const auto rows = shown<QLabel>(w.get(), "problem");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->text(), "same file name as order item-0");
    screenshot(w.get(), "status-name-problem");

    // The drive at the machine: the orders waiting are still listed, under the folder's error line.
    engine::SyncResult away = resultWith(2);
    // The same text stands in folderError and in errors, as the next line copies it; the error
    // line must still hold it only once.
    away.folderError = QStringLiteral("folder not reachable: /media/operator/EMBROIDERY");
    away.errors = QStringList{*away.folderError};
    away.files->at(1).onMachine = false;
    f.lastSync.result = away;
    auto awayScreen = f.build();
    EXPECT_EQ(textOf(awayScreen.get(), "errors"), "folder not reachable: /media/operator/EMBROIDERY");
    EXPECT_EQ(textOf(awayScreen.get(), "online"), "Online");
    EXPECT_FALSE(showsText(awayScreen.get(), "Nothing waiting — paid orders appear here."));
    EXPECT_TRUE(showsText(awayScreen.get(), "order-1000.pes"));
    EXPECT_TRUE(showsText(awayScreen.get(), "order-1001.pes"));
    screenshot(awayScreen.get(), "status-folder-away");
}

// What a design on the machine is shows as one muted line under its name, changed in place.
TEST_F(StatusScreen, ADesignsSummaryShowsUnderItsName) {
    Fixture f;
    f.lastSync.at = 1'781'000'000'000;
    f.lastSync.result = resultWith(2);
    // The sizes are chosen to round both ways: 120.4 becomes 120 and 84.6 becomes 85. 12345 also
    // needs its thousands separator.
    designs::DesignSummary rose{designs::Format::Pes, 120.4, 84.6, 12345, 6, {}, {}};
    // Only the first of the two files gets a summary, so exactly one line is expected: a file
    // without one must not leave an empty label.
    f.lastSync.result->files->at(0).summary = rose;
    auto w = f.build();
    const auto lines = shown<QLabel>(w.get(), "summary");
    ASSERT_EQ(lines.size(), 1);
    QLabel* line = lines[0];
    EXPECT_EQ(line->text(), QStringLiteral("120 × 85 mm · 12,345 stitches · 6 colours"));
    // Plain text keeps Qt from guessing at markup in the line.
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_EQ(line->property("class").toString(), "muted");
    // The next entry of its order's column after the row with the order's name.
    QLayout* column = line->parentWidget()->layout();
    const int at = column->indexOf(line);
    // indexOf() gives -1 for a widget that is not in the layout and 0 for its first entry. Either
    // would make the at - 1 below point at nothing, so the test stops here.
    ASSERT_GT(at, 0);
    QWidget* above = column->itemAt(at - 1)->widget();
    // A layout entry can be a spacer or a nested layout, whose widget() is null.
    ASSERT_NE(above, nullptr);
    EXPECT_TRUE(showsText(above, "order-1000.pes"));
    screenshot(w.get(), "status-design-summary");

    ui::StatusActions actions{[] {}, [] {}, [](QString) {}, [](QString) {}, [](QString, QString) {}};
    // From here one screen lives through several models, as build() would hide whether labels are
    // kept or made anew.
    ui::StatusScreen screen(actions);
    // Reads the fixture afresh at each call, so changing f and calling apply() is one refresh.
    const auto apply = [&] {
        screen.apply(ui::StatusModel{f.config, f.lastSync, f.syncState, f.printer, f.pending,
                                     QStringLiteral("linux"), f.update, f.noteEditing, std::nullopt});
    };
    apply();
    // value(0) gives null for an empty list, where an index would be out of range; the check below
    // then reports it.
    QLabel* first = shown<QLabel>(&screen, "summary").value(0);
    ASSERT_NE(first, nullptr);
    // One stitch and one colour check the singular words. The second file gets the same summary,
    // so its row gains a line while the first row's label has to stay the same object.
    rose.stitches = 1;
    rose.colours = 1;
    f.lastSync.result->files->at(0).summary = rose;
    f.lastSync.result->files->at(1).summary = rose;
    apply();
    const auto changed = shown<QLabel>(&screen, "summary");
    ASSERT_EQ(changed.size(), 2);
    EXPECT_TRUE(changed.contains(first)) << "the same label, changed in place";
    EXPECT_EQ(first->text(), QStringLiteral("120 × 85 mm · 1 stitch · 1 colour"));

    // Taking the summaries away must take the lines away too. shown() counts only visible labels,
    // so hiding them satisfies this as well as deleting them.
    f.lastSync.result->files->at(0).summary.reset();
    f.lastSync.result->files->at(1).summary.reset();
    apply();
    EXPECT_TRUE(shown<QLabel>(&screen, "summary").isEmpty());
}

TEST_F(StatusScreen, OfflineLoopErrorComesFirstAndAtMostThreeShow) {
    Fixture f;
    f.lastSync.at = 1'781'000'000'000;
    f.lastSync.result = resultWith(1);
    // With the loop's own error below there are five messages. That one comes first, then two of
    // these four; "remove c.pes: busy" and "d" are left out.
    f.lastSync.result->errors = {"loaded a.pes: network: x", "b.pes: HTTP 500 file", "remove c.pes: busy",
                                 "d"};
    f.syncState = {false, std::nullopt, QStringLiteral("no response from server")};
    auto w = f.build();
    EXPECT_EQ(textOf(w.get(), "online"), "Offline");
    EXPECT_EQ(textOf(w.get(), "errors"),
              "no response from server\nloaded a.pes: network: x\nb.pes: HTTP 500 file");
    screenshot(w.get(), "status-offline");
}

TEST_F(StatusScreen, PrinterRowsShowStateWaitingLabelsAndResumeOffer) {
    Fixture f;
    // The printer's status carries a 2 while pending is 3. The expected "3 labels waiting"
    // therefore shows that the count is taken from pending.
    f.printer = {true, engine::PrinterStatus{"Zebra", engine::PrinterState::Paused, {"paused"}, 2}, true,
                 false, true};
    f.pending = 3;
    auto w = f.build();
    EXPECT_EQ(textOf(w.get(), "printer-state"), "Paused · 3 labels waiting");
    auto* resume = w->findChild<QPushButton*>("resume");
    ASSERT_NE(resume, nullptr);
    EXPECT_EQ(resume->text(), "Resume printer");
    EXPECT_TRUE(resume->isEnabled());
    EXPECT_EQ(textOf(w.get(), "resume-error"), "Resume it in System Settings → Printers & Scanners.");
    screenshot(w.get(), "status-printer-paused");

    // While a resume is under way the button stays in place but is disabled, so it cannot be
    // pressed twice.
    f.printer.resuming = true;
    auto resuming = f.build();
    EXPECT_EQ(resuming->findChild<QPushButton*>("resume")->text(), "Resuming…");
    EXPECT_FALSE(resuming->findChild<QPushButton*>("resume")->isEnabled());

    f.printer.visible = false;
    // The temporary screen lives until the end of this expression, which is long enough for
    // isEmpty(). The labels in the list must not be used after it.
    EXPECT_TRUE(shown<QLabel>(f.build().get(), "printer-state").isEmpty());
}

TEST_F(StatusScreen, UpdateBlockShowsProgressOrSlidesWhileTheSizeIsUnknown) {
    Fixture f;
    f.update.kind = updater::UpdateState::Kind::Updating;
    f.update.version = "1.5.0";
    // 50 of 200 bytes gives the 25 percent checked below.
    f.update.downloaded = 50;
    f.update.total = 200;
    auto w = f.build();
    EXPECT_EQ(textOf(w.get(), "update-text"), "Downloading update 1.5.0…");
    auto* bar = w->findChild<ui::ProgressBar*>("bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->percent(), 25);
    // Sliding depends on the bar being on screen, so the check for a known size means something
    // only after show().
    w->show();
    EXPECT_FALSE(bar->sliding());
    screenshot(w.get(), "status-updating");

    // Without a total there is no percentage to give: percent() is unset rather than 0, and the
    // bar slides instead.
    f.update.total.reset();
    auto unknown = f.build();
    auto* sliding = unknown->findChild<ui::ProgressBar*>("bar");
    EXPECT_EQ(sliding->percent(), std::nullopt);
    EXPECT_FALSE(sliding->sliding()); // nothing moves before it is on screen
    unknown->show();
    EXPECT_TRUE(sliding->sliding());
    screenshot(unknown.get(), "status-updating-unknown-size");
    // Hiding the screen has to stop the movement again.
    unknown->hide();
    EXPECT_FALSE(sliding->sliding());

    // The size is still unknown here, yet no bar may show: installing has a text only.
    f.update.kind = updater::UpdateState::Kind::Installing;
    auto installing = f.build();
    EXPECT_EQ(textOf(installing.get(), "update-text"), "Installing 1.5.0 — closing and reopening…");
    EXPECT_TRUE(shown<ui::ProgressBar>(installing.get()).isEmpty());
}

TEST_F(StatusScreen, ProblemNoteReplacesTheButtonsOfItsOrder) {
    Fixture f;
    f.lastSync.result = resultWith(2);
    f.noteEditing = QStringLiteral("item-0");
    // The field's object name is "note-" and the order's id, so each order's note can be found by
    // itself.
    auto w = f.build();
    auto* note = w->findChild<QLineEdit*>("note-item-0");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->placeholderText(), "What went wrong? (optional)");
    EXPECT_EQ(shown<QPushButton>(w.get()).size(), 1 + 2 + 1); // Save, the other order's two, Sync now
}

TEST(PrinterTexts, StatusAndReasons) {
    struct Case {
        engine::PrinterState state;
        QStringList reasons;
        int pending;
        const char* expected;
    };
    // Waiting labels are added for paused, offline and error states, and only above zero: Ready
    // with 4 says just "Ready". For an error, a known reason replaces the word "Error"; media-jam
    // wins over the cover-open-warning listed before it, and the unlisted marker-supply-low-error
    // falls back to "Error".
    const Case cases[] = {
        {engine::PrinterState::Ready, {}, 4, "Ready"},
        {engine::PrinterState::Printing, {}, 1, "Printing"},
        {engine::PrinterState::Paused, {}, 1, "Paused · 1 label waiting"},
        {engine::PrinterState::Paused, {}, 0, "Paused"},
        {engine::PrinterState::Offline, {}, 2, "Offline · 2 labels waiting"},
        {engine::PrinterState::Error, {"media-needed-error"}, 0, "Out of labels"},
        {engine::PrinterState::Error, {"cover-open-warning", "media-jam"}, 0, "Label jam"},
        {engine::PrinterState::Error, {"driver-not-responding"}, 0, "Driver not responding"},
        {engine::PrinterState::Error, {"door_open"}, 0, "Cover open"},
        {engine::PrinterState::Error, {"marker-supply-low-error"}, 1, "Error · 1 label waiting"},
        {engine::PrinterState::NotFound, {}, 3, "Not found"},
        {engine::PrinterState::Unknown, {}, 3, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::printerStatusText({"P", c.state, c.reasons, 0}, c.pending), c.expected) << c.expected;
}

namespace {

// The controls Tab reaches from `first`, in the order it reaches them, until it comes round again.
QList<QWidget*> tabCycle(QWidget* first) {
    QList<QWidget*> visited;
    // The focus chain is a ring that also holds hidden, disabled and unfocusable widgets, so the
    // inner loop steps over those. It stops at `first` in any case, which keeps it from circling
    // for ever when nothing else takes Tab; the outer loop then ends because `first` was visited.
    // A null `first` gives an empty list.
    for (QWidget* w = first; w && !(visited.contains(w));) {
        visited.append(w);
        do
            w = w->nextInFocusChain();
        while (w != first && !(w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)));
    }
    return visited;
}

QString accessibleName(QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    // No accessible interface counts as no name, so the caller's check for an empty name catches
    // both.
    return face ? face->text(QAccessible::Name) : QString();
}

} // namespace

// A screen reader names every control, and Tab walks them from top to bottom, also once an order that
// arrived later stands above the ones shown before.
TEST_F(StatusScreen, EveryControlHasANameAndTabFollowsTheScreen) {
    Fixture f;
    f.printer = {true, engine::PrinterStatus{"Zebra", engine::PrinterState::Paused, {"paused"}, 2}, true,
                 false, false};
    f.lastSync.result = resultWith(2);
    ui::StatusActions actions{[] {}, [] {}, [](QString) {}, [](QString) {}, [](QString, QString) {}};
    ui::StatusScreen screen(actions);
    const auto apply = [&] {
        screen.apply(ui::StatusModel{f.config, f.lastSync, f.syncState, f.printer, f.pending,
                                     QStringLiteral("linux"), f.update, f.noteEditing, std::nullopt});
    };
    apply();
    screen.show();
    // A new order arrives first in the queue; the second order's note is open.
    f.lastSync.result->files->insert(f.lastSync.result->files->begin(),
                                     engine::SyncFile{"item-new", "new.pes", false, false, {}});
    // The order is now item-new, item-0, item-1, with the note open on the last. The new row is
    // made after the others but stands above them, which is where a tab order by creation would go
    // wrong.
    f.noteEditing = QStringLiteral("item-1");
    apply();
    QCoreApplication::processEvents(); // widgets added to a shown screen show from the event loop

    QStringList names;
    // Starts at the resume button, the topmost control. If it were missing the list would be empty
    // and the comparison below would fail.
    for (QWidget* w : tabCycle(screen.findChild<QPushButton*>("resume"))) {
        EXPECT_FALSE(accessibleName(w).isEmpty()) << w->metaObject()->className();
        names << accessibleName(w);
    }
    // Read from the top: the printer, two buttons each for item-new and item-0, the note field and
    // Save for item-1, then the sync button.
    EXPECT_EQ(names, QStringList({"Resume printer", "Sewn ✓", "Problem", "Sewn ✓", "Problem",
                                  "What went wrong? (optional)", "Save", "Sync now"}));
    // The dot is a label that Tab does not reach, so its name is checked apart from the walk.
    EXPECT_EQ(accessibleName(screen.findChild<QLabel*>("online-dot")), "Online");
}

namespace {

// Turns a tooltip written as rich text back into what is read, so that a name with "&" in it can
// be compared with the original.
QString plainOf(const QString& toolTip) {
    return QTextDocumentFragment::fromHtml(toolTip).toPlainText();
}

} // namespace

// Names as a workshop gives them: long machine names, a folder deep on a stick, file names with and
// without spaces, long error lines. The page stays as wide as the window; what does not fit is cut or
// wrapped, and every order keeps its badge in sight.
TEST_F(StatusScreen, LongNamesNeverMakeThePageWiderThanTheWindow) {
    Fixture f;
    f.config.machineName = QStringLiteral("Brother Persona PRS100 Single Needle — Back Room by the Window");
    const QString folder = QStringLiteral("/media/operator/EMBROIDERY STICK 64GB/Workshop Orders/2026/"
                                          "December/Customers with long names/Müller & Söhne");
    f.config.targetDir = folder;
    f.printer = {
        true,
        engine::PrinterStatus{"Zebra ZD421 Direct Thermal Label Printer in the Back Room by the Window",
                              engine::PrinterState::Error,
                              {"driver-not-responding"},
                              3},
        true, false, true};
    f.pending = 12;
    f.lastSync.at = 1'781'000'000'000;
    const QStringList names = {
        QStringLiteral("Team Logo — Müller & Söhne (front, 2 colours).pes"),
        QStringLiteral(
            "TeamLogo_Mueller_und_Soehne_front_2colours_final_final_v3_for_the_big_hoop_200x200.pes"),
        QStringLiteral("Wedding napkins for the Henderson–Okonkwo family, gold thread on ivory linen, set of "
                       "twelve (corner motif, mirrored).pes"),
        QStringLiteral("a.pes"),
    };
    engine::SyncResult result;
    result.files = std::vector<engine::SyncFile>{};
    // Here too item-1 is the one with the flags turned round, so badges of more than one kind are
    // measured.
    for (int i = 0; i < names.size(); ++i)
        result.files->push_back({QStringLiteral("item-%1").arg(i), names[i], i != 1, i == 1});
    result.files->at(2).problem =
        QStringLiteral("same file name as order item-0 after case folding: "
                       "Wedding_napkins_for_the_Henderson-Okonkwo_family_gold_on_ivory.pes");
    result.errors = {
        QStringLiteral("folder not reachable: /media/operator/EMBROIDERY-STICK-64GB/Workshop-Orders/"
                       "2026/December/Customers-with-long-names"),
        QStringLiteral("loaded Wedding napkins.pes: network: connection reset by the peer while "
                       "sending the event to http://127.0.0.1:3030/api/bridge/items/item-2/events")};
    f.lastSync.result = result;

    // The unique_ptr gives the screen up here, and the raw pointer is handed to the program
    // window. The frame has to stay alive while the checks below use the screen.
    auto* screen = f.build().release();
    test::ProgramWindow frame(screen);
    frame.window.show();
    // Sizes, wrapping and cut names depend on the real width, so pending events run before any
    // geometry is read.
    QCoreApplication::processEvents();
    QTest::qWait(20);

    // QRect::right() is the last column inside, left + width - 1: a widget filling a window 100
    // wide reaches 99. Hence the comparison with width - 1 below.
    const int width = frame.window.width();
    for (QWidget* w : frame.window.findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        const QRect at = frame.placeOf(w);
        EXPECT_GE(at.left(), 0) << w->metaObject()->className() << " " << w->objectName().toStdString();
        EXPECT_LE(at.right(), width - 1) << w->metaObject()->className() << " "
                                         << w->objectName().toStdString() << " reaches " << at.right();
    }
    const QRect viewport = frame.placeOf(frame.area->viewport());
    const auto badges = shown<QLabel>(screen, "badge");
    ASSERT_EQ(badges.size(), names.size());
    for (QLabel* badge : badges) {
        EXPECT_TRUE(badge->isVisible());
        // The whole badge has to lie within the visible part of the scroll area, in height as well
        // as in width.
        EXPECT_TRUE(viewport.contains(frame.placeOf(badge))) << badge->text().toStdString();
    }

    // Names: at most two lines, the whole name in the tooltip and for a screen reader.
    for (const QString& name : names) {
        // Found by its full text: a file name keeps its whole string in text() even when it is
        // shown cut, unlike the machine and folder labels below, whose text() holds the "…"
        // itself.
        QLabel* label = nullptr;
        for (QLabel* each : shown<QLabel>(screen))
            if (each->text() == name)
                label = each;
        ASSERT_NE(label, nullptr) << name.toStdString();
        // Two lines of the label's own font, with 2 pixels to spare.
        EXPECT_LE(label->height(), 2 * label->fontMetrics().lineSpacing() + 2) << name.toStdString();
        EXPECT_EQ(plainOf(label->toolTip()), name);
        EXPECT_EQ(label->accessibleName(), name);
    }
    // The machine and the printer are cut at their end, the folder in its middle: its last part stays.
    auto* machine = screen->findChild<QLabel*>("machine");
    const QString machineShown = machine->text();
    EXPECT_TRUE(machineShown.endsWith(u'…')) << machineShown.toStdString();
    EXPECT_EQ(plainOf(machine->toolTip()), *f.config.machineName);
    auto* folderLabel = screen->findChild<QLabel*>("folder");
    const QString folderShown = folderLabel->text();
    EXPECT_TRUE(folderShown.contains(u'…')) << folderShown.toStdString();
    EXPECT_TRUE(folderShown.endsWith(QStringLiteral("Söhne"))) << folderShown.toStdString();
    EXPECT_TRUE(folderShown.startsWith(QStringLiteral("/media"))) << folderShown.toStdString();
    // The error lines wrap: each keeps its whole text, shown on more than one line.
    auto* errors = screen->findChild<QLabel*>("errors");
    // Both errors are there in full, with no "…" put in.
    EXPECT_EQ(errors->text(), result.errors.join(u'\n'));
    // Two errors that did not wrap would take two lines, so a height above three lines shows that
    // wrapping took place.
    EXPECT_GT(errors->height(), 3 * errors->fontMetrics().lineSpacing());
    screenshot(&frame.window, "status-long-names");
}
