// The look the style sheet gives real widgets: colours, sizes and rounding as a person sees them.
#include "ui/app/page.h"
#include "ui/screens/machines/machine_list.h"
#include "ui/screens/status/design_picture_button.h"
#include "ui/screens/status/status_screen.h"
#include "ui/widgets/grouped_list.h"
#include "ui/widgets/markup.h"
#include "ui/widgets/progress_bar.h"
#include "ui/widgets/top_bar.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QStackedLayout>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace nv;

namespace {

// A page to put widgets on, in the program's page colour.
struct Page {
    // Declared before box, because box is built from page.get() and members are initialised in the
    // order they are declared. The page owns the layout and the widgets added to it, so box and
    // those widgets die with the Page.
    std::unique_ptr<QWidget> page = std::make_unique<QWidget>();
    QVBoxLayout* box = new QVBoxLayout(page.get());

    explicit Page(bool inSettings = false) {
        page->setObjectName("page");
        // Set before the widget is first polished, so that selectors on the property match from
        // the start; changing it later would not restyle the page by itself.
        page->setProperty("inSettings", inSettings);
        // Has Qt paint the style sheet's background on this widget, which the tests then read back
        // as the page colour.
        page->setAttribute(Qt::WA_StyledBackground);
        box->setContentsMargins(20, 20, 20, 20);
        page->resize(380, 300);
    }
    // Shows the page, which lays it out, so sizes and positions of its widgets count only after
    // this call. It also takes the focus away from whatever had it.
    QImage shot() {
        page->setFocusPolicy(Qt::StrongFocus);
        page->show();
        page->setFocus(); // no cell wears its focus ring in the picture
        // Lets the event loop handle the show, layout and focus events before the picture is
        // taken.
        QTest::qWait(20);
        return page->grab().toImage();
    }
};

// Takes the point in widget coordinates and scales it to the image's own pixels: at a ratio of 2,
// (5, 5) reads pixel (10, 10).
QColor pixel(const QImage& image, QPoint at) {
    return image.pixelColor(at * image.devicePixelRatio());
}

// Reads the colour from the palette instead of a picture, so the widget need not be shown.
// Polishing comes first, as that is when the style sheet's colour reaches the palette.
QColor textColour(QWidget* w) {
    w->ensurePolished();
    return w->palette().color(w->foregroundRole());
}

} // namespace

class Style : public ::testing::Test {
protected:
    // Set once on the application before the suite's first test, so it also reaches widgets that
    // have no parent.
    static void SetUpTestSuite() { qApp->setStyleSheet(ui::styleSheet()); }
};

TEST_F(Style, TextColoursFollowTheirClasses) {
    Page p;
    struct Case {
        const char* classes;
        QColor colour;
    };
    // The entry with two classes pins which rule wins: muted overrides the colour of cell-value.
    // The empty entry pins the default text colour.
    const Case cases[] = {
        {"error", QColor("#dc2626")},         {"muted", QColor("#94a3b8")},
        {"sub", QColor("#64748b")},           {"ok-text", QColor("#059669")},
        {"warn-text", QColor("#b45309")},     {"group-error", QColor("#dc2626")},
        {"cell-value", QColor("#64748b")},    {"cell-value muted", QColor("#94a3b8")},
        {"group-caption", QColor("#64748b")}, {"", QColor("#0f172a")},
    };
    for (const Case& c : cases) {
        auto* l = ui::label("text", c.classes);
        p.box->addWidget(l);
        EXPECT_EQ(textColour(l), c.colour) << c.classes;
    }
}

TEST_F(Style, CellsAreFortyFourHighAndActionCellsSayWhatTheyDo) {
    Page p(true);
    QFrame* group = nullptr;
    QBoxLayout* cells = nullptr;
    p.box->addWidget(ui::groupSection("Link", &group, &cells));
    auto* plain = new ui::CellButton("check", "Version 1.4.3");
    auto* action = new ui::CellButton("copy", "Copy diagnostics", "cell cell-action");
    auto* danger = new ui::CellButton("unpair", "Unpair this computer", "cell cell-danger");
    for (auto* c : {plain, action, danger})
        cells->addWidget(c);
    // Called once all the cells are in, since which cell gets a line depends on its place: the
    // first stays at 44 px, and the later ones grow to 44 + 1 = 45.
    ui::updateSeparators(group);
    p.box->addStretch(1);
    const QImage image = p.shot();
    EXPECT_EQ(plain->height(), 44);
    EXPECT_EQ(action->height(), 45); // and its separator
    EXPECT_EQ(danger->height(), 45);
    EXPECT_EQ(textColour(plain->labelWidget()), QColor("#0f172a"));
    EXPECT_EQ(textColour(action->labelWidget()), QColor("#2563eb"));
    EXPECT_EQ(textColour(danger->labelWidget()), QColor("#dc2626"));
    // The settings page grey around a white group whose corners are cut round.
    EXPECT_EQ(pixel(image, {5, 5}), QColor("#f2f4f8"));
    // The corner only has to differ from white, so a blended edge pixel passes too. The point 12
    // px in on both axes is past the curve and must be plain white.
    const QPoint corner = group->mapTo(p.page.get(), QPoint(0, 0));
    EXPECT_NE(pixel(image, corner), QColor(Qt::white));
    EXPECT_EQ(pixel(image, corner + QPoint(12, 12)), QColor(Qt::white));
    // The separator line above the second cell, none above the first.
    const QPoint second = action->mapTo(p.page.get(), QPoint(100, 0));
    // Row 0 of the second cell is the extra pixel in its height of 45, so the line belongs to that
    // cell and not to the one above.
    EXPECT_EQ(pixel(image, second), QColor("#eef1f5"));
    EXPECT_EQ(pixel(image, plain->mapTo(p.page.get(), QPoint(100, 0))), QColor(Qt::white));
}

TEST_F(Style, CardsAreWhiteAndRoundOnTheLightPage) {
    Page p;
    QBoxLayout* inside = nullptr;
    QFrame* card = ui::card(&inside);
    inside->addWidget(ui::label("Pairing code"));
    p.box->addWidget(card);
    p.box->addStretch(1);
    const QImage image = p.shot();
    EXPECT_EQ(pixel(image, {5, 5}), QColor("#f8fafc"));
    const QPoint topLeft = card->mapTo(p.page.get(), QPoint(0, 0));
    // The curve's centre lies at (12, 12), so this pixel is about 15 px away from it, more than
    // the radius, and shows the page.
    EXPECT_EQ(pixel(image, topLeft + QPoint(1, 1)), QColor("#f8fafc")); // outside the 12 px rounding
    EXPECT_EQ(pixel(image, topLeft + QPoint(card->width() / 2, 0)), QColor("#e2e8f0")); // its border
    EXPECT_EQ(pixel(image, topLeft + QPoint(12, card->height() / 2)), QColor(Qt::white));
}

TEST_F(Style, StatusDotsAndTheProgressBar) {
    Page p;
    auto* ok = ui::label({}, "status-dot ok");
    auto* bad = ui::label({}, "status-dot bad");
    auto* bar = new ui::ProgressBar;
    ui::setClasses(bar, "bar");
    bar->setPercent(25);
    p.box->addWidget(ok);
    p.box->addWidget(bad);
    p.box->addWidget(bar);
    p.box->addStretch(1);
    const QImage image = p.shot();
    EXPECT_EQ(ok->size(), QSize(10, 10));
    EXPECT_EQ(pixel(image, ok->mapTo(p.page.get(), QPoint(5, 5))), QColor("#10b981"));
    EXPECT_EQ(pixel(image, bad->mapTo(p.page.get(), QPoint(5, 5))), QColor("#ef4444"));
    EXPECT_EQ(bar->height(), 6);
    // Reads the bar at a share of its width, on row 3 of its 6 px height. With 25 percent set,
    // 0.125 falls in the middle of the filled part and 0.5 well past its end.
    const auto at = [&](double share) {
        return pixel(image, bar->mapTo(p.page.get(), QPoint(int(bar->width() * share), 3)));
    };
    EXPECT_EQ(at(0.125), QColor("#1a6bf5"));
    EXPECT_EQ(at(0.5), QColor("#e2e8f0"));
}

TEST_F(Style, ChevronsHaveTheirSizes) {
    // The chevrons are never shown, so their size has to be fixed when they are made. The
    // unique_ptr deletes each one at the end of its statement.
    EXPECT_EQ(std::unique_ptr<QLabel>(ui::chevron(ui::Chevron::Right))->size(), QSize(14, 14));
    EXPECT_EQ(std::unique_ptr<QLabel>(ui::chevron(ui::Chevron::Down))->size(), QSize(12, 12));
}

TEST_F(Style, APlainFirstCellKeepsTheGroupRound) {
    Page p(true);
    QFrame* group = nullptr;
    QBoxLayout* cells = nullptr;
    p.box->addWidget(ui::groupSection("Machines", &group, &cells));
    ui::ElidedLabel* value = nullptr;
    cells->addWidget(ui::plainCell("first", "Tajima left", &value));
    cells->addWidget(ui::plainCell("second", "Brother right", &value));
    ui::updateSeparators(group);
    p.box->addStretch(1);
    const QImage image = p.shot();
    const QPoint corner = group->mapTo(p.page.get(), QPoint(0, 0));
    // Here the corner must be exactly the page grey: a cell painting a square background over the
    // group's rounding would turn it white.
    EXPECT_EQ(pixel(image, corner), QColor("#f2f4f8"));
    const QPoint bottom = group->mapTo(p.page.get(), QPoint(0, group->height() - 1));
    EXPECT_EQ(pixel(image, bottom), QColor("#f2f4f8"));
}

TEST_F(Style, AChoiceCellWearsTheRingWhileItsChoiceHasFocus) {
    Page p(true);
    QFrame* group = nullptr;
    QBoxLayout* cells = nullptr;
    p.box->addWidget(ui::groupSection("Labels", &group, &cells));
    auto* cell = new QWidget;
    ui::setClasses(cell, "cell cell-select");
    cell->setAttribute(Qt::WA_StyledBackground);
    auto* stack = new QStackedLayout(cell);
    auto* choice = new QComboBox;
    choice->addItems({"Default printer", "labels"});
    stack->addWidget(choice);
    // The combo box takes the focus but the cell around it wears the ring, so the two have to be
    // tied together.
    ui::ringWhileFocused(cell, choice);
    cells->addWidget(cell);
    auto* other = new ui::CellButton("testprint", "Print test label", "cell cell-action");
    cells->addWidget(other);
    ui::updateSeparators(group);
    p.box->addStretch(1);
    // Takes a finished picture instead of calling shot() itself, because shot() moves the focus to
    // the page and would remove the ring. The later pictures use grab() for the same reason.
    const auto ringAt = [&](const QImage& image) {
        return pixel(image, cell->mapTo(p.page.get(), QPoint(cell->width() / 2, 0)));
    };
    EXPECT_EQ(ringAt(p.shot()), QColor(Qt::white));
    choice->setFocus();
    QTest::qWait(20);
    EXPECT_EQ(ringAt(p.page->grab().toImage()), QColor("#2563eb"));
    // Moving the focus to another cell shows that the ring is also taken off again, back to the
    // white of a first cell.
    other->setFocus();
    QTest::qWait(20);
    EXPECT_EQ(ringAt(p.page->grab().toImage()), QColor(Qt::white));
}

// The picker's machine cells wear the same ring while their check has focus, the first one too, and
// the ring takes no room: nothing moves.
TEST_F(Style, AMachineCellWearsTheRingWhileItsCheckHasFocus) {
    Page p(true);
    auto* list = new ui::MachineList(ui::MachineList::Look::Cells);
    p.box->addWidget(ui::groupSection("Machines", list));
    list->setMachines({{"a", "Tajima left", "DST"}, {"b", "Brother right", "PES"}});
    p.box->addStretch(1);
    // choiceFor() gives the check that takes the focus; the ring is looked for on its parent, the
    // cell.
    QWidget* first = list->choiceFor("a")->parentWidget();
    QWidget* second = list->choiceFor("b")->parentWidget();
    const auto topOf = [&](QWidget* cell, const QImage& image) {
        return pixel(image, cell->mapTo(p.page.get(), QPoint(cell->width() / 2, 0)));
    };
    const QImage idle = p.shot();
    // Kept after shot(), when the layout has settled, as the positions to compare with while each
    // cell is focused.
    const QRect firstAt = first->geometry();
    const QRect secondAt = second->geometry();
    EXPECT_EQ(topOf(first, idle), QColor(Qt::white));
    EXPECT_EQ(topOf(second, idle), QColor("#eef1f5")) << "the separator";
    for (QWidget* cell : {first, second}) {
        list->choiceFor(cell == first ? "a" : "b")->setFocus();
        QTest::qWait(20);
        const QImage focused = p.page->grab().toImage();
        // For the second cell this is the row where the separator was, so the ring has to cover
        // the line and not sit beside it.
        EXPECT_EQ(topOf(cell, focused), QColor("#2563eb"));
        EXPECT_EQ(first->geometry(), firstAt);
        EXPECT_EQ(second->geometry(), secondAt);
        // The other cell must look as it did when idle. In the second round this also proves that
        // the ring has left the first cell.
        EXPECT_EQ(topOf(cell == first ? second : first, focused),
                  topOf(cell == first ? second : first, idle));
    }
}

// Details the style sheet cannot give: letter spacing in em, the gap under the subtitle, and the back
// chevron that darkens under the pointer.
TEST_F(Style, LetterSpacingTheSubtitlesGapAndTheBackChevronsHover) {
    Page page;
    QWidget* head = ui::heading("Step 1 of 3 — pair with your workshop");
    page.box->addWidget(head);
    // Lives on the stack although the page's layout makes it a child of the page. It must be
    // declared after the page: it is then destroyed first and leaves its parent, which would
    // otherwise delete it.
    ui::TopBar bar;
    bar.set(
        ui::TopBar::Mode::Back, [] {}, "Settings");
    page.box->addWidget(&bar);
    page.box->addStretch(1);
    page.shot();

    auto* title = head->findChild<QLabel*>("heading");
    // -0.02 em at 18 px is -0.36 px.
    EXPECT_NEAR(title->font().letterSpacing(), -0.02 * 18, 0.01);
    EXPECT_EQ(title->font().letterSpacingType(), QFont::AbsoluteSpacing);
    auto* barTitle = bar.findChild<QLabel*>("title");
    // -0.01 em at 17 px is -0.17 px, and the nearest steps are -10/64 = -0.156 and -11/64 =
    // -0.172, both within the tolerance.
    EXPECT_NEAR(barTitle->font().letterSpacing(), -0.01 * 17, 1.0 / 64) << "kept in 64ths of a pixel";
    EXPECT_EQ(barTitle->font().pixelSize(), 17) << "the style sheet's size kept";

    QLabel* sub = nullptr;
    for (QLabel* l : head->findChildren<QLabel*>())
        if (ui::hasClass(l, "sub"))
            sub = l;
    ASSERT_NE(sub, nullptr);
    // bottom() is the last row inside the label, hence the + 1: a label from 30 with height 20 has
    // bottom() 49 and ends at 50, so the heading must be 70 high.
    EXPECT_EQ(head->height() - (sub->geometry().bottom() + 1), 20);

    const QIcon chevron = bar.findChild<QToolButton*>("menu")->icon();
    // A ratio of 1.0 keeps the image at 18 by 18 pixels on any screen, so (9, 6) is the same spot
    // in both. Active is the icon's mode for hovering, so no pointer has to move.
    const QImage normal = chevron.pixmap(QSize(18, 18), 1.0, QIcon::Normal).toImage();
    const QImage hover = chevron.pixmap(QSize(18, 18), 1.0, QIcon::Active).toImage();
    EXPECT_EQ(normal.pixelColor(9, 6).name(), "#2563eb");
    EXPECT_EQ(hover.pixelColor(9, 6).name(), "#1d4ed8");
}

// An order's row: the design's picture, 44 px square, on the left at the top of the row; beside it the
// file name in monospace, the summary in small muted type under it, and the buttons under those.
TEST_F(Style, AnOrderRowHasItsPictureLeftOfItsNameAndSummary) {
    Page p;
    p.page->resize(420, 400);
    engine::LinkConfig config;
    config.machineName = "Brother PR680W";
    config.targetDir = "/media/operator/EMBROIDERY";
    engine::LastSync lastSync;
    lastSync.at = 1'781'000'000'000;
    // The result has to be assigned before its files are set through the arrow below.
    lastSync.result = engine::SyncResult{};
    designs::DesignSummary rose{designs::Format::Pes, 120.4, 84.6, 12345, 6, {}, "ab12"};
    lastSync.result->files = std::vector<engine::SyncFile>{{"item-1", "rose.pes", true, false, {}, rose}};
    engine::SyncState sync;
    labels::PrinterView printer;
    updater::UpdateState update;
    ui::StatusActions actions{[] {}, [] {}, [](QString) {}, [](QString) {}, [](QString, QString) {}};
    auto* screen = new ui::StatusScreen(actions);
    screen->apply(
        ui::StatusModel{config, lastSync, sync, printer, 0, "linux", update, std::nullopt, std::nullopt});
    p.box->addWidget(screen);
    const QImage image = p.shot();

    auto* picture = screen->findChild<ui::DesignPictureButton*>("design-picture");
    ASSERT_NE(picture, nullptr);
    QLabel* name = nullptr;
    for (QLabel* l : screen->findChildren<QLabel*>())
        if (l->text() == "rose.pes")
            name = l;
    ASSERT_NE(name, nullptr);
    auto* summary = screen->findChild<QLabel*>("summary");
    auto* sewn = screen->findChild<QPushButton*>();
    for (QPushButton* b : screen->findChildren<QPushButton*>())
        if (b->text() == "Sewn ✓")
            sewn = b;
    // Maps each widget into page coordinates, so that widgets with different parents can be
    // compared.
    const auto place = [&](QWidget* w) { return QRect(w->mapTo(p.page.get(), QPoint(0, 0)), w->size()); };
    EXPECT_EQ(picture->size(), QSize(44, 44));
    // right() is the last column inside the picture: with its left at 30 it is 73, and the name
    // starts at 73 + 1 + 10 = 84.
    EXPECT_EQ(place(name).left(), place(picture).right() + 1 + 10) << "10 px right of the picture";
    EXPECT_EQ(place(name).top(), place(picture).top());
    EXPECT_EQ(place(summary).left(), place(name).left());
    EXPECT_GT(place(summary).top(), place(name).bottom());
    EXPECT_EQ(place(sewn).left(), place(name).left());
    EXPECT_GT(place(sewn).top(), place(summary).bottom());
    EXPECT_EQ(name->font().pixelSize(), 12);
    EXPECT_TRUE(name->font().family().contains("Mono")) << name->font().family().toStdString();
    EXPECT_EQ(summary->font().pixelSize(), 12);
    EXPECT_EQ(textColour(summary), QColor("#94a3b8"));
    // Until its picture is ready: the neutral grey placeholder, rounded on the white card.
    const QRect at = place(picture);
    // Halfway down the 44 px and 6 px in, clear of the rounded corners.
    EXPECT_EQ(pixel(image, at.topLeft() + QPoint(6, 22)), QColor("#f1f5f9"));
    EXPECT_EQ(pixel(image, at.topLeft()), QColor(Qt::white)) << "outside the 8 px rounding";
}
