// The machine picker reached from the settings, on real widgets against the development cloud.
#include "app_harness.h"
#include "ui/screens/machines/machine_list.h"
#include "ui/widgets/grouped_list.h"
#include "ui/widgets/markup.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace nv;
using test::cloud;

// The tests compare three places that have to agree on the machine: the widgets, the settings
// stored on this computer and the device's record in the cloud. After a failed or cancelled
// switch, the latter two must still name the machine bound in SetUp.
class MachinePicker : public test::AppHarness {
protected:
    // Bound to "Tajima left" with a folder; "Brother right" is the other machine of the workshop.
    void SetUp() override {
        AppHarness::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        m_bound = cloud().addMachine("Tajima left", "DST").value("id").toString();
        m_other = cloud().addMachine("Brother right", "PES").value("id").toString();
        // The token is kept because boundInCloud() finds this device's record by it.
        m_token = seedPaired(m_bound, m_folder.path(), "Tajima left");
    }

    // Ends on either outcome of the load, the two seeded machines or the button to try again, so a
    // test with a failing cloud can use it too. A test that adds a machine beforehand would wait
    // in vain for exactly two rows.
    void openPicker() {
        start();
        openSettings();
        click("machine");
        ASSERT_TRUE(waitFor([&] { return radios().size() == 2 || find("retry") != nullptr; }));
    }

    QList<QRadioButton*> radios() { return find("machines")->findChildren<QRadioButton*>(); }
    // Gives null when the list has no radio button for the id, so tests check the result before
    // they use it. The button is looked up anew on each call.
    QRadioButton* radioOf(const QString& id) {
        return qobject_cast<QRadioButton*>(find<ui::MachineList>("machines")->choiceFor(id));
    }
    // Returns an empty string when no device carries the token, which then fails the comparison
    // with a real machine id.
    QString boundInCloud() {
        for (const QJsonValue d : cloud().state().value("devices").toArray())
            if (d.toObject().value("token").toString() == m_token)
                return d.toObject().value("machineId").toString();
        return {};
    }
    QAbstractButton* button(const char* name) { return find<QAbstractButton>(name); }
    // A cell button shows its caption in a label of its own, so the text is read from there.
    QString createText() { return find<ui::CellButton>("create")->labelWidget()->text(); }

    QTemporaryDir m_folder;
    QString m_bound;
    QString m_other;
    QString m_token;
};

TEST_F(MachinePicker, OpensWithTheBoundMachineSelectedAndSwitchesToAnother) {
    openPicker();
    EXPECT_EQ(find<QLabel>("title")->text(), "Machine");
    ASSERT_NE(radioOf(m_bound), nullptr);
    EXPECT_TRUE(radioOf(m_bound)->isChecked());
    ASSERT_TRUE(waitFor([&] { return hasText("DST · In use"); }));
    EXPECT_TRUE(hasText("PES"));
    // The machine in use is the one selected, so there is nothing to switch to yet.
    EXPECT_FALSE(button("use")->isEnabled());
    // A list drawn into the shown picker still gets its separator and its rounded ends.
    const auto cells = find("machines")->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Only direct children count as cells; the labels and radio buttons inside them would
    // otherwise be found as well.
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells[0]->property("class").toString(), "cell first");
    EXPECT_EQ(cells[1]->property("class").toString(), "cell separated last");
    screenshot("picker-idle");

    radioOf(m_other)->click();
    EXPECT_TRUE(button("use")->isEnabled());
    // Holds the next bind request for three seconds, which leaves time to check the picker while
    // the switch is under way.
    cloud().faultDelay("/api/bridge/bind", 1, 3000);
    click("use");
    // While the switch runs nothing else can be started or left.
    EXPECT_EQ(button("use")->text(), "Switching…");
    EXPECT_FALSE(button("use")->isEnabled());
    EXPECT_FALSE(button("cancel")->isEnabled());
    EXPECT_FALSE(button("create")->isEnabled());
    EXPECT_FALSE(button("menu")->isEnabled());
    for (auto* r : radios())
        EXPECT_FALSE(r->isEnabled());
    // Only the button that started the work changes its caption; the other is merely disabled.
    EXPECT_EQ(createText(), "Create & use");
    screenshot("picker-switching");
    // The button is disabled, so this click must not lead away from the picker.
    click("menu");
    EXPECT_EQ(m_app->currentScreen(), ui::AppRouter::Screen::Machine);

    // The settings show the new name only after the delayed answer, so the stored and cloud values
    // are compared after this wait.
    ASSERT_TRUE(waitFor([&] { return textOf("machine-name") == "Brother right"; }));
    EXPECT_EQ(m_app->currentScreen(), ui::AppRouter::Screen::Settings);
    EXPECT_TRUE(button("menu")->isEnabled());
    EXPECT_EQ(stored()->machineId, m_other);
    EXPECT_EQ(boundInCloud(), m_other);
}

TEST_F(MachinePicker, AClickOnTheNameOrFormatSelectsTheMachine) {
    openPicker();
    ASSERT_NE(radioOf(m_other), nullptr);
    // The labels with the name and format sit beside the radio button in the same cell, so they
    // are searched from its parent.
    QWidget* cell = radioOf(m_other)->parentWidget();
    for (const char* text : {"Brother right", "PES"}) {
        SCOPED_TRACE(text);
        // Goes back to the bound machine before each pass. Without this, the second pass would
        // find the other machine already selected and prove nothing.
        radioOf(m_bound)->click();
        QLabel* part = nullptr;
        for (auto* l : cell->findChildren<QLabel*>())
            if (l->text() == QLatin1String(text))
                part = l;
        ASSERT_NE(part, nullptr);
        // The click lands on the label itself, not on the radio button.
        QTest::mouseClick(part, Qt::LeftButton);
        EXPECT_TRUE(radioOf(m_other)->isChecked());
        EXPECT_TRUE(button("use")->isEnabled());
    }
}

TEST_F(MachinePicker, EveryControlIsNamedAndReachedByTabInReadingOrder) {
    openPicker();
    QTest::qWait(50);
    expectNamedAndTabbedInReadingOrder();
}

TEST_F(MachinePicker, AFailedSwitchToANewMachineReloadsTheListWithItSelected) {
    openPicker();
    // The spaces around the name must be gone in the cloud, where "Barudan" is expected further
    // down.
    QTest::keyClicks(find<QLineEdit>("new-name"), "  Barudan  ");
    find<QComboBox>("new-format")->setCurrentIndex(2);
    EXPECT_EQ(textOf("new-format-value"), "EXP");
    // Only the bind fails, once. Creating the machine succeeds before it, so the cloud ends up
    // with a new machine that this device is not bound to.
    cloud().fault("/api/bridge/bind", 1, 500);
    click("create");
    EXPECT_EQ(createText(), "Creating…");
    EXPECT_EQ(button("use")->text(), "Use machine");
    // Three rows are the two seeded machines and the new one. The message alone would not show
    // that the list was loaded again.
    ASSERT_TRUE(waitFor([&] { return radios().size() == 3 && hasText("Could not switch machine."); }));

    const auto machines = cloud().state().value("machines").toArray();
    const QJsonObject created = machines.last().toObject();
    EXPECT_EQ(created.value("name").toString(), "Barudan");
    EXPECT_EQ(created.value("format").toString(), "EXP");
    ASSERT_NE(radioOf(created.value("id").toString()), nullptr);
    EXPECT_TRUE(radioOf(created.value("id").toString())->isChecked());
    // The machine exists by now, so its name is cleared from the field, and the switch can be
    // tried again with the enabled "use" button.
    EXPECT_TRUE(find<QLineEdit>("new-name")->text().isEmpty());
    EXPECT_EQ(createText(), "Create & use");
    EXPECT_TRUE(button("use")->isEnabled());
    EXPECT_EQ(stored()->machineId, m_bound);
    EXPECT_EQ(boundInCloud(), m_bound);
    screenshot("picker-switch-failed");
}

TEST_F(MachinePicker, CreateNeedsANameAndCancelDuringCreationBindsNothing) {
    openPicker();
    click("create");
    EXPECT_TRUE(hasText("Enter a machine name."));
    EXPECT_TRUE(find("new-name")->hasFocus());

    QTest::keyClicks(find<QLineEdit>("new-name"), "Late machine");
    // Delays the answer by a second and a half, so that Cancel is pressed while the creation is
    // still under way.
    cloud().faultDelay("/api/bridge/machines", 1, 1500);
    click("create");
    EXPECT_FALSE(hasText("Enter a machine name."));
    // Unlike a running switch, which locks Cancel, a creation can be left.
    EXPECT_TRUE(button("cancel")->isEnabled());
    click("cancel");
    EXPECT_EQ(m_app->currentScreen(), ui::AppRouter::Screen::Settings); // at once
    // Drawn once the folder check and the printer list have answered (both off the main thread).
    ASSERT_TRUE(waitFor([&] { return find("machine") != nullptr; }));

    // Cancelling does not take back the request already sent: the third machine still appears in
    // the cloud. What must not follow is the bind.
    ASSERT_TRUE(waitFor([&] { return cloud().state().value("machines").toArray().size() == 3; }));
    QTest::qWait(300); // the answer reaches the closed picker
    EXPECT_EQ(stored()->machineId, m_bound);
    EXPECT_EQ(boundInCloud(), m_bound);
    EXPECT_EQ(m_app->currentScreen(), ui::AppRouter::Screen::Settings);
}

TEST_F(MachinePicker, ALoadFailureOffersTryAgain) {
    // A single failure: the first load gets the 503, and the one after "retry" goes through.
    cloud().fault("/api/bridge/machines", 1, 503);
    openPicker();
    ASSERT_NE(find("retry"), nullptr);
    EXPECT_TRUE(hasText("Could not load machines."));
    EXPECT_FALSE(button("use")->isEnabled());
    screenshot("picker-load-failed");
    click("retry");
    ASSERT_TRUE(waitFor([&] { return radios().size() == 2; }));
    // The message stays in the picker and is only hidden, while the button is gone altogether.
    EXPECT_FALSE(find("machines-error")->isVisible());
    EXPECT_EQ(find("retry"), nullptr);
}

TEST_F(MachinePicker, AListArrivingAfterThePickerClosedIsDropped) {
    // openPicker() is not used here, because it would wait for the very list that has to arrive
    // late.
    cloud().faultDelay("/api/bridge/machines", 1, 1000);
    start();
    openSettings();
    click("machine");
    ASSERT_TRUE(hasText("Loading…"));
    click("cancel");
    ASSERT_TRUE(waitFor([&] { return find("machine") != nullptr; }));
    // Longer than the one second of delay, so the answer has come in before the checks that
    // nothing was drawn from it.
    QTest::qWait(1300);
    EXPECT_EQ(find("machines"), nullptr);
    EXPECT_EQ(m_app->currentScreen(), ui::AppRouter::Screen::Settings);
}

// Enter and Space choose a row as a click does, and a cell button takes Enter as well as Space.
TEST_F(MachinePicker, EnterAndSpaceActAsAClickOnRowsAndCells) {
    openPicker();
    // Qt tells the main Return key from Enter on the keypad, so both are tried.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        radioOf(m_bound)->click();
        QTest::keyClick(radioOf(m_other), key);
        EXPECT_TRUE(radioOf(m_other)->isChecked());
        EXPECT_TRUE(button("use")->isEnabled());
    }
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        // Hidden by hand before each key, so that the message found afterwards was shown by this
        // key and not left by the one before.
        find("create-error")->hide();
        QTest::keyClick(find("create"), key);
        EXPECT_TRUE(hasText("Enter a machine name."));
    }
}

// The 2 px ring shows on the check cell and the name cell while their control has focus.
TEST_F(MachinePicker, TheFocusRingShowsOnTheCheckAndNameCells) {
    openPicker();
    // A widget gets keyboard focus only in an active window, so the ring could not be checked
    // before the window is active.
    m_host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_host));
    // The ring is a class on the cell around the control, not on the control itself, hence the
    // parents.
    QWidget* check = radioOf(m_other)->parentWidget();
    QWidget* name = find("new-name")->parentWidget();
    radioOf(m_other)->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(ui::hasClass(check, "focus"));
    EXPECT_FALSE(ui::hasClass(name, "focus"));
    screenshot("picker-check-focused");
    find("new-name")->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(ui::hasClass(check, "focus"));
    EXPECT_TRUE(ui::hasClass(name, "focus"));
    screenshot("picker-name-focused");
}

// A list loaded again after a failed switch keeps the rows it already had: same widgets, none made anew.
TEST_F(MachinePicker, AReloadKeepsTheRowsOfMachinesAlreadyListed) {
    openPicker();
    // The addresses are kept to compare identity after the reload; rows that merely look the same
    // would not pass.
    QRadioButton* bound = radioOf(m_bound);
    QRadioButton* other = radioOf(m_other);
    QTest::keyClicks(find<QLineEdit>("new-name"), "Barudan");
    // A failed bind after a successful creation is what makes the picker load its list again, here
    // with a third machine in it.
    cloud().fault("/api/bridge/bind", 1, 500);
    click("create");
    ASSERT_TRUE(waitFor([&] { return radios().size() == 3 && hasText("Could not switch machine."); }));
    EXPECT_EQ(radioOf(m_bound), bound);
    EXPECT_EQ(radioOf(m_other), other);
}
