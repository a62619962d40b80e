// Pictures of the orders' designs on the status screen, and the larger view, on real widgets: design
// files of every format in a real folder, read through the real file thread, drawn on the worker and
// kept in a real picture cache.
#include "async/task_scope.h"
#include "coro.h"
#include "design_writers/sample_designs.h"
#include "designs/design_check.h"
#include "engine/bridge_client.h"
#include "engine/native_command_client.h"
#include "host/command_table.h"
#include "net/curl_http_client.h"
#include "platform/system_info.h"
#include "program_window.h"
#include "ui/app/page.h"
#include "ui/screens/status/design_picture_button.h"
#include "ui/screens/status/design_pictures.h"
#include "ui/screens/status/design_view.h"
#include "ui/screens/status/status_screen.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <memory>

using namespace nv;

namespace {

struct Sample {
    const char* name;
    designs::Format format;
};

// Six orders as a workshop gets them, one of each format.
const Sample kSamples[] = {
    {"Rose badge.pes", designs::Format::Pes},      {"Team crest — front.dst", designs::Format::Dst},
    {"Monogram AB.exp", designs::Format::Exp},     {"Anchor, small.jef", designs::Format::Jef},
    {"Oak leaf napkin.vp3", designs::Format::Vp3}, {"Star patch.xxx", designs::Format::Xxx},
};

void screenshot(QWidget* w, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    w->grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

QString accessibleName(QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    return face ? face->text(QAccessible::Name) : QString();
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

class DesignPictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qApp->setStyleSheet(ui::styleSheet()); }

    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(m_data.isValid());
        m_config.targetDir = m_folder.path();
        m_config.machineName = QStringLiteral("Brother PR680W");
        m_lastSync.at = test::VirtualClock::kStart;
        m_lastSync.result = engine::SyncResult{};
        m_lastSync.result->files = std::vector<engine::SyncFile>{};
        m_pictures = makePictures();
    }

    // The pictures go first, as at quit: their work under way (a file being read, a picture being
    // drawn) ends while the file thread it waits on still exists.
    void TearDown() override {
        m_pictures.reset();
        EXPECT_TRUE(async::drainTasks(std::chrono::seconds(30)));
    }

    std::unique_ptr<ui::DesignPictures> makePictures() {
        return std::make_unique<ui::DesignPictures>(m_native, cacheFolder());
    }
    QString cacheFolder() const { return m_data.filePath("pictures"); }

    // Writes the sample design into the folder and lists its order as the last sync left it.
    engine::SyncFile addOrder(const Sample& sample) {
        const QString name = QString::fromUtf8(sample.name);
        const QByteArray bytes = design_writers::sampleDesign(sample.format, name);
        QFile file(m_folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const designs::DesignVerdict verdict =
            designs::checkDesign(bytes, designs::formatName(sample.format).toLower(), name);
        EXPECT_EQ(verdict.kind, designs::DesignVerdict::Kind::Ok) << sample.name;
        const int number = static_cast<int>(m_lastSync.result->files->size());
        engine::SyncFile order{QStringLiteral("item-%1").arg(number), name, true, false, {}, verdict.summary};
        m_lastSync.result->files->push_back(order);
        return order;
    }

    std::unique_ptr<ui::StatusScreen> makeScreen(ui::DesignPictures* pictures) {
        ui::StatusActions actions{[] {}, [] {}, [](QString) {}, [](QString) {}, [](QString, QString) {}};
        auto screen = std::make_unique<ui::StatusScreen>(actions, pictures);
        apply(*screen);
        return screen;
    }

    void apply(ui::StatusScreen& screen) {
        screen.apply(ui::StatusModel{m_config, m_lastSync, m_syncState, m_printer, 0, QStringLiteral("linux"),
                                     m_update, std::nullopt, std::nullopt});
    }

    static QList<ui::DesignPictureButton*> picturesOn(QWidget* screen) {
        return screen->findChildren<ui::DesignPictureButton*>();
    }

    static bool allShown(QWidget* screen) {
        const auto buttons = picturesOn(screen);
        return !buttons.isEmpty() &&
               std::all_of(buttons.begin(), buttons.end(), [](auto* b) { return b->showsPicture(); });
    }

    QTemporaryDir m_folder;
    QTemporaryDir m_data;
    test::VirtualClock m_clock;
    net::CurlHttpClient m_http;
    host::CommandTable m_commands;
    platform::QtSystemInfo m_system;
    engine::NativeCommandClient m_native{m_commands};
    engine::LinkConfig m_config;
    engine::LastSync m_lastSync;
    engine::SyncState m_syncState;
    labels::PrinterView m_printer;
    updater::UpdateState m_update;
    std::unique_ptr<ui::DesignPictures> m_pictures;
};

// The row shows the placeholder at once and the picture once it is drawn, in the same widgets; the
// summary line stands under the name.
TEST_F(DesignPictures, ARowShowsThePlaceholderThenThePictureInPlace) {
    const engine::SyncFile order = addOrder(kSamples[0]);
    auto screen = makeScreen(m_pictures.get());
    screen->show();
    auto* picture = screen->findChild<ui::DesignPictureButton*>("design-picture");
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->showsPicture()) << "nothing is drawn on the main thread";
    EXPECT_EQ(picture->size(), QSize(44, 44));
    const QList<QWidget*> before = screen->findChildren<QWidget*>();

    ASSERT_TRUE(QTest::qWaitFor([&] { return picture->showsPicture(); }, 15000));
    EXPECT_EQ(screen->findChildren<QWidget*>(), before) << "the row was built anew";
    EXPECT_EQ(m_pictures->drawings(), 1);
    auto* summary = screen->findChild<QLabel*>("summary");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text(), designs::summaryLine(*order.summary));
    EXPECT_TRUE(summary->text().contains(QStringLiteral(" mm · "))) << summary->text().toStdString();
    // Drawn in the thread colours: the picture holds more than the card's white.
    const QImage shot = picture->grab().toImage();
    int coloured = 0;
    for (int y = 8; y < 36; ++y)
        for (int x = 8; x < 36; ++x)
            coloured += shot.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_GT(coloured, 20);
}

// A second sync shows the same designs without drawing them again; so does a restart, from the cache
// alone: the files may be gone from the folder meanwhile.
TEST_F(DesignPictures, NeitherASyncNorARestartDrawsAgain) {
    for (const Sample& sample : kSamples)
        addOrder(sample);
    auto screen = makeScreen(m_pictures.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return allShown(screen.get()); }, 30000));
    EXPECT_EQ(m_pictures->drawings(), 6);

    m_lastSync.at = *m_lastSync.at + 60000;
    apply(*screen);
    EXPECT_TRUE(allShown(screen.get()));
    QTest::qWait(200);
    EXPECT_EQ(m_pictures->drawings(), 6);

    // Every picture is kept in both ratios, readable by the user alone.
    const QStringList files = QDir(cacheFolder()).entryList({"*.png"}, QDir::Files);
    EXPECT_EQ(files.size(), 12);
    for (const QString& file : files)
        EXPECT_EQ(modeOf(cacheFolder() + u'/' + file), 0600u) << file.toStdString();

    screen.reset();
    m_pictures = makePictures();
    for (const Sample& sample : kSamples)
        QFile::remove(m_folder.filePath(QString::fromUtf8(sample.name)));
    auto restarted = makeScreen(m_pictures.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return allShown(restarted.get()); }, 30000));
    EXPECT_EQ(m_pictures->drawings(), 0);
}

// While the folder's drive is away nothing is read from it; the picture comes once it is back.
TEST_F(DesignPictures, AFolderAwayIsReadOnlyOnceItIsBack) {
    addOrder(kSamples[1]);
    m_lastSync.result->folderError = QStringLiteral("folder not reachable: ") + m_folder.path();
    auto screen = makeScreen(m_pictures.get());
    auto* picture = screen->findChild<ui::DesignPictureButton*>("design-picture");
    QTest::qWait(500);
    EXPECT_FALSE(picture->showsPicture());
    EXPECT_EQ(m_pictures->drawings(), 0);

    m_lastSync.result->folderError.reset();
    m_lastSync.at = *m_lastSync.at + 60000;
    apply(*screen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picture->showsPicture(); }, 15000));
    EXPECT_EQ(m_pictures->drawings(), 1);
}

// A design the reader could not follow: the placeholder with its format's name, no summary line, and
// nothing to open or to focus.
TEST_F(DesignPictures, AnUnreadDesignKeepsAPlaceholderWithItsFormat) {
    engine::SyncFile order = addOrder(kSamples[3]);
    m_lastSync.result->files->back().summary.reset();
    auto screen = makeScreen(m_pictures.get());
    screen->show();
    auto* picture = screen->findChild<ui::DesignPictureButton*>("design-picture");
    QTest::qWait(300);
    EXPECT_FALSE(picture->showsPicture());
    EXPECT_FALSE(picture->opens());
    EXPECT_EQ(picture->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(accessibleName(picture), QStringLiteral("Design of ") + order.filename);
    EXPECT_FALSE(screen->findChild<QLabel*>("summary")->isVisible());
    QTest::mouseClick(picture, Qt::LeftButton);
    EXPECT_EQ(screen->openView(), nullptr);
    // The neutral grey of the placeholder, with the format's name in the middle.
    const QImage shot = picture->grab().toImage();
    EXPECT_EQ(shot.pixelColor(6, 22), QColor("#f1f5f9"));
    int lettering = 0;
    for (int x = 10; x < 34; ++x)
        lettering += shot.pixelColor(x, 22) != QColor("#f1f5f9");
    EXPECT_GT(lettering, 0) << "JEF";
}

// The larger view opens with a click, Enter or Space on the picture, and closes with Esc or its button.
TEST_F(DesignPictures, TheLargerViewOpensWithMouseEnterOrSpaceAndCloses) {
    const engine::SyncFile order = addOrder(kSamples[0]);
    ui::StatusScreen* screen = makeScreen(m_pictures.get()).release();
    test::ProgramWindow frame(screen); // owns it
    frame.window.show();
    auto* picture = screen->findChild<ui::DesignPictureButton*>("design-picture");
    const auto openWith = [&](const char* how) {
        if (std::string(how) == "mouse") {
            QTest::mouseClick(picture, Qt::LeftButton);
        } else {
            picture->setFocus();
            QTest::keyClick(picture, std::string(how) == "enter" ? Qt::Key_Return : Qt::Key_Space);
        }
    };
    for (const char* how : {"mouse", "enter", "space"}) {
        openWith(how);
        QPointer<ui::DesignView> view = screen->openView();
        ASSERT_NE(view, nullptr) << how;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view)) << how;
        EXPECT_TRUE(view->isModal());
        EXPECT_EQ(view->findChild<QLabel*>("design-name")->text(), order.filename);
        EXPECT_EQ(view->findChild<QLabel*>("design-summary")->text(), designs::summaryLine(*order.summary));
        EXPECT_EQ(view->findChild<QLabel*>("design-format")->text(), "PES");
        QStringList swatches;
        for (QLabel* swatch : view->findChildren<QLabel*>("swatch"))
            swatches << swatch->toolTip();
        QStringList threads;
        for (const designs::Rgb& thread : order.summary->threads)
            threads << designs::rgbText(thread);
        EXPECT_EQ(swatches, threads) << "in the order they are sewn";
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->showsPicture(); }, 15000)) << how;
        EXPECT_LE(view->pictureSide(), 480);
        if (std::string(how) == "space") {
            QTest::mouseClick(view->findChild<QPushButton*>("close"), Qt::LeftButton);
        } else {
            QTest::keyClick(view, Qt::Key_Escape);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.isNull(); }, 5000)) << how;
    }
}

// A screen reader names each picture by its design; Tab reaches the picture, then its order's buttons.
TEST_F(DesignPictures, PicturesAreNamedAndComeFirstInTheirRowsTabOrder) {
    const engine::SyncFile first = addOrder(kSamples[0]);
    const engine::SyncFile second = addOrder(kSamples[2]);
    auto screen = makeScreen(m_pictures.get());
    screen->show();
    QCoreApplication::processEvents();
    const auto pictures = picturesOn(screen.get());
    ASSERT_EQ(pictures.size(), 2);
    QStringList expected;
    for (const engine::SyncFile& order : {first, second})
        expected
            << QStringLiteral("Design of %1: %2").arg(order.filename, designs::summaryLine(*order.summary));
    QStringList named;
    for (auto* picture : pictures)
        named << accessibleName(picture);
    named.sort();
    expected.sort();
    EXPECT_EQ(named, expected);

    QWidget* start = screen->findChild<QPushButton*>("sync");
    QStringList order;
    for (QWidget* w = start->nextInFocusChain(); w != start; w = w->nextInFocusChain())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            order << accessibleName(w);
    const QString one =
        QStringLiteral("Design of %1: %2").arg(first.filename, designs::summaryLine(*first.summary));
    const QString two =
        QStringLiteral("Design of %1: %2").arg(second.filename, designs::summaryLine(*second.summary));
    EXPECT_EQ(order, QStringList({one, "Sewn ✓", "Problem", two, "Sewn ✓", "Problem"}));
}

// Quitting while the worker draws a huge design: the drawing is abandoned, and the pictures' owner goes
// without waiting for it to be finished; nothing of it reaches the cache.
TEST_F(DesignPictures, QuittingAbandonsAHugeDrawingUnderWay) {
    // The most stitches a file may hold, back and forth across 12 mm, creeping down 100 mm.
    design_writers::DesignPlan plan;
    plan.threads = {{0xc0, 0x39, 0x2b}};
    constexpr qsizetype kCount = designs::kMaxRecords - 1000;
    for (qsizetype i = 0; i < kCount; ++i)
        plan.records.push_back({i % 2 == 0 ? 0 : 120, static_cast<std::int32_t>(i * 1000 / kCount),
                                designs::StitchKind::Stitch});
    plan.records.push_back({0, 1000, designs::StitchKind::End});
    const QString name = QStringLiteral("Huge fill.dst");
    const QByteArray bytes = design_writers::writeDesign(designs::Format::Dst, plan);
    QFile file(m_folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const designs::DesignVerdict verdict = designs::checkDesign(bytes, u"dst", name);
    ASSERT_EQ(verdict.kind, designs::DesignVerdict::Kind::Ok) << verdict.text.toStdString();

    const ui::DesignSource source{verdict.summary->sha256, m_folder.path(), name};
    EXPECT_FALSE(m_pictures->picture(source, ui::DesignPictures::kViewSide, 1, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pictures->drawing(); }, 15000));
    m_pictures.reset(); // as at quit
    const QStringList kept = QDir(cacheFolder()).entryList({"*.png"}, QDir::Files);
    EXPECT_TRUE(kept.isEmpty()) << "the drawing went on to its end: " << kept.join(u' ').toStdString();
}

// For a person to look at: six orders of several formats, and the larger view.
TEST_F(DesignPictures, Screenshots) {
    for (const Sample& sample : kSamples)
        addOrder(sample);
    m_lastSync.result->files->at(5).onMachine = false;
    ui::StatusScreen* screen = makeScreen(m_pictures.get()).release();
    test::ProgramWindow frame(screen, 740); // owns it
    frame.window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return allShown(screen); }, 30000));
    QTest::qWait(50);
    screenshot(&frame.window, "status-design-pictures");

    QTest::mouseClick(picturesOn(screen).value(0), Qt::LeftButton);
    QPointer<ui::DesignView> view = screen->openView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->showsPicture(); }, 15000));
    QTest::qWait(50);
    screenshot(view, "design-view");
}

// For a person to look at: the larger view of a design in white, cream and light pink threads on the
// fabric, inside the outline of the machine's 130 × 180 mm hoop.
TEST_F(DesignPictures, ScreenshotOfPaleThreadsInTheHoop) {
    // Three satin columns, a cream bar across them and a black border, 90 × 60 mm; no stitch longer
    // than the format's longest.
    design_writers::DesignPlan plan;
    plan.threads = {{0xff, 0xff, 0xff}, {0xf8, 0xc8, 0xd0}, {0xf5, 0xe6, 0xc0}, {0, 0, 0}};
    const auto satin = [&](int left, int top, int width, int height) {
        plan.records.push_back({left, top, designs::StitchKind::Jump});
        for (int y = top; y <= top + height; y += 4)
            plan.records.push_back(
                {(y - top) % 8 == 0 ? left : left + width, y, designs::StitchKind::Stitch});
    };
    const auto change = [&] { plan.records.push_back({0, 0, designs::StitchKind::ColorChange}); };
    satin(0, 0, 100, 600);
    satin(800, 0, 100, 600);
    change();
    satin(400, 0, 100, 600);
    change();
    for (int x = 0; x <= 900; x += 4)
        plan.records.push_back({x, (x % 8 == 0) ? 250 : 350, designs::StitchKind::Stitch});
    change();
    plan.records.push_back({-40, -40, designs::StitchKind::Jump});
    for (const auto& [x, y] : {std::pair{940, -40}, {940, 640}, {-40, 640}, {-40, -40}}) {
        const designs::StitchRecord from = plan.records.back();
        for (int step = 1; step <= 20; ++step)
            plan.records.push_back({from.x + (x - from.x) * step / 20, from.y + (y - from.y) * step / 20,
                                    designs::StitchKind::Stitch});
    }
    plan.records.push_back({-40, -40, designs::StitchKind::End});
    const QString name = QStringLiteral("Bridal sash, white on white.jef");
    const QByteArray bytes = design_writers::writeDesign(designs::Format::Jef, plan);
    QFile file(m_folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const designs::DesignVerdict verdict = designs::checkDesign(bytes, u"jef", name);
    ASSERT_EQ(verdict.kind, designs::DesignVerdict::Kind::Ok) << verdict.text.toStdString();
    m_lastSync.result->files->push_back(
        engine::SyncFile{"item-pale", name, true, false, {}, verdict.summary});
    m_config.hoop = engine::Hoop{130, 180};

    ui::StatusScreen* screen = makeScreen(m_pictures.get()).release();
    test::ProgramWindow frame(screen); // owns it
    frame.window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return allShown(screen); }, 15000));
    QTest::mouseClick(picturesOn(screen).value(0), Qt::LeftButton);
    QPointer<ui::DesignView> view = screen->openView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->showsPicture(); }, 15000));
    QTest::qWait(50);
    screenshot(view, "design-view-pale-threads-in-hoop");
    // The larger view's picture is its own, with the outline: the row's is drawn without.
    EXPECT_EQ(QDir(cacheFolder()).entryList({"*-hoop1800x1300.png"}, QDir::Files).size(), 2);
}
