// The machine list shared by onboarding step 2 and the machine picker, and step 2 itself, driven
// through its context with fakes for the cloud and the store, on real widgets.
#include "engine/config_changes.h"
#include "engine/errors.h"
#include "engine/normalizers.h"
#include "ui/app/page.h"
#include "ui/screens/machines/machine_list.h"
#include "ui/screens/machines/machine_step.h"
#include "ui/screens/machines/machine_step_presenter.h"
#include "ui/widgets/markup.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>

using namespace nv;

namespace {

engine::Machine machine(const char* id, const char* name, const char* format = "PES") {
    return {QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(format)};
}

QJsonValue listOf(std::initializer_list<engine::Machine> machines) {
    QJsonArray list;
    for (const auto& m : machines)
        list.append(QJsonObject{{"id", m.id}, {"name", m.name}, {"format", m.format}});
    return list;
}

bool showsText(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text() == text)
            return true;
    return false;
}

template <typename T = QWidget>
T* shown(QWidget* root, const QString& name) {
    for (T* each : root->findChildren<T*>(name))
        if (each->isVisibleTo(root))
            return each;
    return nullptr;
}

// Counts the widgets made under the watched objects.
class ChildCounter final : public QObject {
public:
    int added = 0;
    void watch(QObject* o) {
        o->installEventFilter(this);
        for (QObject* child : o->findChildren<QObject*>())
            child->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(e)->child()->isWidgetType())
            ++added;
        return false;
    }
};

// An answer of the cloud that comes after `ms` of the virtual clock, or a failure then.
QCoro::Task<QJsonValue> answerAfter(async::Clock& clock, qint64 ms, QJsonValue value) {
    co_await async::delay(clock, ms);
    co_return value;
}
QCoro::Task<QJsonValue> failAfter(async::Clock& clock, qint64 ms, bool unauthorized) {
    co_await async::delay(clock, ms);
    if (unauthorized)
        throw engine::UnauthorizedError();
    throw engine::Error(QStringLiteral("network: connection refused"), engine::ErrorKind::Network);
}
QCoro::Task<void> doneAfter(async::Clock& clock, qint64 ms, std::optional<engine::ErrorKind> failure) {
    co_await async::delay(clock, ms);
    if (failure == engine::ErrorKind::Unauthorized)
        throw engine::UnauthorizedError();
    if (failure)
        throw engine::Error(QStringLiteral("HTTP 500"), *failure, 500);
}

void screenshot(QWidget* w, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    w->grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

} // namespace

class MachineListTest : public ::testing::TestWithParam<ui::MachineList::Look> {
protected:
    static void SetUpTestSuite() { qApp->setStyleSheet(ui::styleSheet()); }
};

// A list loaded again with the same machines keeps its rows, the choice and the focus; a changed list
// changes only what changed.
TEST_P(MachineListTest, AReloadKeepsRowsChoiceAndFocus) {
    QWidget window;
    auto* box = new QVBoxLayout(&window);
    auto* list = new ui::MachineList(GetParam());
    box->addWidget(list);
    window.resize(372, 400);
    window.show();
    list->showLoading();
    list->setMachines({machine("a", "Tajima left", "DST"), machine("b", "Bits & Pieces")});
    QAbstractButton* a = list->choiceFor("a");
    QAbstractButton* b = list->choiceFor("b");
    ASSERT_NE(b, nullptr);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(b, Qt::Key_Space);
    ASSERT_EQ(list->chosen(), machine("b", "Bits & Pieces"));
    b->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(ui::hasClass(b->parentWidget(), "focus")) << "the row shows where focus is";

    ChildCounter counter;
    counter.watch(list);
    list->showLoading();
    list->setMachines({machine("a", "Tajima left", "DST"), machine("b", "Bits & Pieces")});
    EXPECT_EQ(counter.added, 0) << "rows were made anew for the same machines";
    EXPECT_EQ(list->choiceFor("a"), a);
    EXPECT_EQ(list->choiceFor("b"), b);
    EXPECT_EQ(list->chosen(), machine("b", "Bits & Pieces"));
    EXPECT_EQ(QApplication::focusWidget(), b);

    // Renamed, reordered and one more: the kept rows follow, the new one is the only row made.
    list->setMachines({machine("c", "Barudan", "EXP"), machine("b", "Bits & Pieces 2"),
                       machine("a", "Tajima left", "DST")});
    EXPECT_EQ(list->choiceFor("b"), b);
    EXPECT_EQ(list->chosen(), machine("b", "Bits & Pieces 2"));
    EXPECT_EQ(list->controls(), (QList<QWidget*>{list->choiceFor("c"), b, a}));
    EXPECT_TRUE(b->text() == "Bits && Pieces 2" || showsText(list, "Bits & Pieces 2"))
        << b->text().toStdString();

    // The chosen machine gone from the list: nothing is chosen.
    list->setMachines({machine("a", "Tajima left", "DST")});
    EXPECT_EQ(list->chosen(), std::nullopt);
    EXPECT_EQ(list->choiceFor("b"), nullptr);
    EXPECT_EQ(list->choiceFor("a"), a);
}

INSTANTIATE_TEST_SUITE_P(BothLooks, MachineListTest,
                         ::testing::Values(ui::MachineList::Look::Radios, ui::MachineList::Look::Cells));

// Step 2 with a cloud and a store that answer what the test says, on the virtual clock.
class MachineStep : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qApp->setStyleSheet(ui::styleSheet()); }

    // What the fakes answer next, and what they were asked.
    std::function<QCoro::Task<QJsonValue>()> list = [this] { return answerAfter(clock, 100, listOf({})); };
    std::function<QCoro::Task<QJsonValue>()> created = [this] {
        return answerAfter(clock, 100, QJsonObject{{"id", "new"}, {"name", "Barudan"}, {"format", "EXP"}});
    };
    std::optional<engine::ErrorKind> bindFailure;
    int listed = 0;
    QStringList createdAs;
    QStringList bound;
    engine::ConfigUpdates saved;
    int onBound = 0;
    int onUnauthorized = 0;
    bool current = true;

    test::VirtualClock clock;
    engine::ConfigPtr cfg = std::make_shared<engine::LinkConfig>();

    // The cloud's machines: what the fakes above answer, read as the bridge client reads them.
    class Directory final : public engine::MachineDirectory {
    public:
        explicit Directory(MachineStep& test)
            : t(test) {}
        QCoro::Task<std::vector<engine::Machine>> listMachines(engine::ConfigPtr) override {
            ++t.listed;
            auto answer = t.list();
            const QJsonValue machines = co_await std::move(answer);
            co_return engine::machinesFrom(machines);
        }
        QCoro::Task<engine::Machine> createMachine(engine::ConfigPtr, QString name, QString format) override {
            t.createdAs = QStringList{name, format};
            auto answer = t.created();
            const QJsonValue machine = co_await std::move(answer);
            co_return engine::machineFrom(machine).value();
        }
        QCoro::Task<void> bindMachine(engine::ConfigPtr, QString id) override {
            t.bound << id;
            return doneAfter(t.clock, 100, t.bindFailure);
        }

    private:
        MachineStep& t;
    };
    Directory directory{*this};

    // What the session does for the step: binds through the directory, then saves.
    QCoro::Task<void> bindAndSave(engine::Machine machine) {
        auto binding = directory.bindMachine(cfg, machine.id);
        co_await std::move(binding);
        saved = engine::machineBound(machine);
        auto saving = doneAfter(clock, 10, std::nullopt);
        co_await std::move(saving);
    }
    QCoro::Task<void> createAndSave(QString name, QString format) {
        auto creating = directory.createMachine(cfg, std::move(name), std::move(format));
        engine::Machine created = co_await std::move(creating);
        auto binding = bindAndSave(std::move(created));
        co_await std::move(binding);
    }

    std::unique_ptr<ui::MachineStep> view;          // the step's widgets, held as the page holds them
    std::unique_ptr<ui::MachineStepPresenter> step; // after what it uses: goes first

    void open() {
        ui::MachineStepContext c;
        c.cfg = cfg;
        c.isCurrent = [this] { return current; };
        c.machines = &directory;
        c.bind = [this](engine::Machine machine) { return bindAndSave(std::move(machine)); };
        c.create = [this](QString name, QString format) {
            return createAndSave(std::move(name), std::move(format));
        };
        c.onBound = [this] { ++onBound; };
        c.onUnauthorized = [this] { ++onUnauthorized; };
        step = std::make_unique<ui::MachineStepPresenter>(std::move(c), clock);
        view.reset(step->view());
        view->resize(372, 640);
        view->show();
    }

    bool shows(const QString& text) { return showsText(view.get(), text); }
    QLineEdit* name() { return shown<QLineEdit>(view.get(), "new-name"); }
    QComboBox* format() { return shown<QComboBox>(view.get(), "new-format"); }
    void press(const char* id) {
        auto* b = shown<QPushButton>(view.get(), QString::fromLatin1(id));
        ASSERT_NE(b, nullptr) << id;
        b->click();
    }
};

TEST_F(MachineStep, LoadsThenListsAndBindsTheChosenMachine) {
    list = [this] {
        return answerAfter(clock, 100,
                           listOf({machine("a", "Tajima left", "DST"), machine("b", "Brother right")}));
    };
    open();
    EXPECT_TRUE(shows("Loading machines…"));
    EXPECT_EQ(shown(view.get(), "go"), nullptr);
    clock.advance(100);
    EXPECT_FALSE(shows("Loading machines…"));
    EXPECT_TRUE(shows("(DST)"));
    press("go"); // nothing chosen: nothing happens
    EXPECT_TRUE(bound.isEmpty());
    QTest::keyClick(view->list()->choiceFor("b"), Qt::Key_Return);
    press("go");
    clock.advance(110);
    EXPECT_EQ(bound, QStringList{"b"});
    QStringList savedAs;
    for (const auto& u : saved)
        savedAs << u.key + u'=' + u.value.value_or(QJsonValue()).toString();
    EXPECT_EQ(savedAs, (QStringList{"machineId=b", "machineName=Brother right", "machineFormat=PES"}));
    EXPECT_EQ(onBound, 1);
}

// Every failure is said in place: the list, the typed name and the chosen format stay as they were.
TEST_F(MachineStep, FailuresAreShownInPlaceAndKeepWhatWasTyped) {
    list = [this] { return answerAfter(clock, 100, listOf({machine("a", "Tajima left", "DST")})); };
    open();
    clock.advance(100);
    QLineEdit* field = name();
    QAbstractButton* row = view->list()->choiceFor("a");
    ASSERT_NE(field, nullptr);

    press("create");
    EXPECT_TRUE(shows("Enter a machine name."));
    EXPECT_TRUE(createdAs.isEmpty());

    QTest::keyClicks(field, "  Barudan ");
    format()->setCurrentIndex(2);
    created = [this] { return failAfter(clock, 100, false); };
    press("create");
    EXPECT_FALSE(shows("Enter a machine name."));
    clock.advance(100);
    EXPECT_EQ(createdAs, (QStringList{"Barudan", "EXP"}));
    EXPECT_TRUE(shows("Could not create machine."));
    EXPECT_EQ(name(), field);
    EXPECT_EQ(field->text(), "  Barudan ");
    EXPECT_EQ(format()->currentText(), "EXP");
    EXPECT_EQ(view->list()->choiceFor("a"), row);
    screenshot(view.get(), "step2-error-in-place");

    // Created, but the binding fails: the same line says so.
    created = [this] { return answerAfter(clock, 10, QJsonObject{{"id", "new"}, {"name", "Barudan"}}); };
    bindFailure = engine::ErrorKind::Http;
    press("create");
    clock.advance(200);
    EXPECT_EQ(bound, QStringList{"new"});
    EXPECT_TRUE(shows("Could not create machine."));

    row->click();
    press("go");
    clock.advance(200);
    EXPECT_TRUE(shows("Could not save."));
    EXPECT_FALSE(shows("Could not create machine."));
    EXPECT_EQ(field->text(), "  Barudan ");
    EXPECT_EQ(onBound, 0);

    bindFailure = engine::ErrorKind::Unauthorized;
    press("go");
    clock.advance(200);
    EXPECT_TRUE(shows("Device unpaired — start over."));
    EXPECT_EQ(onUnauthorized, 1);
    EXPECT_EQ(onBound, 0);
}

// An unreachable cloud is said in place and asked again every five seconds while the step is shown.
TEST_F(MachineStep, AnUnreachableListIsAskedAgainEveryFiveSecondsWhileShown) {
    list = [this] { return failAfter(clock, 100, false); };
    open();
    clock.advance(100);
    EXPECT_TRUE(shows("Server unreachable — will retry."));
    EXPECT_TRUE(shows("Step 2 of 3"));
    EXPECT_EQ(name(), nullptr);
    screenshot(view.get(), "step2-unreachable");
    clock.advance(ui::MachineStepPresenter::kRetryMs - 1);
    EXPECT_EQ(listed, 1);
    clock.advance(1);
    EXPECT_EQ(listed, 2);
    EXPECT_TRUE(shows("Loading machines…"));
    EXPECT_FALSE(shows("Server unreachable — will retry."));
    clock.advance(100);
    EXPECT_TRUE(shows("Server unreachable — will retry."));

    list = [this] { return answerAfter(clock, 100, listOf({machine("a", "Tajima left", "DST")})); };
    clock.advance(ui::MachineStepPresenter::kRetryMs + 100);
    EXPECT_EQ(listed, 3);
    EXPECT_FALSE(shows("Server unreachable — will retry."));
    EXPECT_TRUE(shows("Step 2 of 3 — which machine is this computer at?"));
    EXPECT_NE(name(), nullptr);
    EXPECT_NE(view->list()->choiceFor("a"), nullptr);

    // Once the step is no longer the one shown, a failure is not tried again.
    list = [this] { return failAfter(clock, 100, false); };
    step.reset();
    current = false;
    open();
    clock.advance(100 + 3 * ui::MachineStepPresenter::kRetryMs);
    EXPECT_EQ(listed, 4);
    EXPECT_EQ(clock.pending(), 0u);
}

// An answer for a step no longer shown changes nothing, an unauthorized one included; a step closed
// while its list loads is simply gone.
TEST_F(MachineStep, AnAnswerForAStepNoLongerShownChangesNothing) {
    list = [this] { return failAfter(clock, 100, true); };
    open();
    current = false;
    clock.advance(100);
    EXPECT_EQ(onUnauthorized, 0);
    EXPECT_TRUE(shows("Loading machines…"));

    current = true;
    step.reset();
    open();
    step.reset();
    clock.advance(100);
    EXPECT_EQ(onUnauthorized, 0);

    open();
    clock.advance(100);
    EXPECT_EQ(onUnauthorized, 1);
}
