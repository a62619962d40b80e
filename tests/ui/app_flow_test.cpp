// The app as a new user meets it: onboarding against the development cloud, the status screen, and the
// way back to step 1 when the cloud stops accepting the device.
#include "app_harness.h"
#include "ui/screens/machines/machine_list.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace nv;
using test::cloud;

class AppFlow : public test::AppHarness {};

TEST_F(AppFlow, PairingWithAGoodCodeLeadsToTheMachineStep) {
    start();
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("code") != nullptr; }));
    EXPECT_EQ(find<QLineEdit>("code")->maxLength(), 8);
    // Capitals with wide letter spacing: 0.2 em of its 16 px, in 64ths of a pixel.
    EXPECT_EQ(find<QLineEdit>("code")->font().capitalization(), QFont::AllUppercase);
    EXPECT_NEAR(find<QLineEdit>("code")->font().letterSpacing(), 0.2 * 16, 1.0 / 64);
    screenshot("step1-pair");
    QTest::keyClicks(find<QLineEdit>("code"), cloud().pairingCode().toLower());
    click("go");
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("new-name") != nullptr; }));
    ASSERT_TRUE(waitFor(
        [&] { return hasText("No machines yet — add one below, or in Nordvane Cloud → Machines."); }));
    EXPECT_EQ(shown<QPushButton>("go"), nullptr); // no "Continue" without machines
    screenshot("step2-no-machines");
    const auto config = stored();
    EXPECT_TRUE(config->deviceToken.has_value());
    ASSERT_TRUE(config->pairedAt.has_value());
    EXPECT_TRUE(config->pairedAt->endsWith('Z'));
    QFile raw(m_data.filePath("config.json"));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains(config->deviceToken->toUtf8())); // never in the store file
}

TEST_F(AppFlow, RejectedCodeAndTransportFailureStayOnStepOne) {
    start();
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("code") != nullptr; }));
    const QPointer<QLineEdit> field = find<QLineEdit>("code");
    QTest::keyClicks(field, "ZZZZ9999");
    click("go");
    ASSERT_TRUE(waitFor([&] { return hasText("Code not valid — generate a fresh one and try again."); }));
    screenshot("step1-rejected");
    EXPECT_EQ(find<QLineEdit>("code"), field.data()) << "the step is kept, its field emptied";
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(field->hasFocus());

    cloud().stop();
    QTest::keyClicks(find<QLineEdit>("code"), "ABCD1234");
    click("go");
    ASSERT_TRUE(waitFor([&] {
        auto* e = shown<QLabel>("error");
        return e && e->text().startsWith("Pairing failed — network: ");
    }));
}

// "Pair" pressed twice: the press answered last fails (its code is used up) after the other one has
// paired, and draws nothing over the step that follows.
TEST_F(AppFlow, ALatePairingAnswerDrawsNothingOverTheNextStep) {
    start();
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("code") != nullptr; }));
    cloud().faultDelay("/api/bridge/pair", 1, 500);
    QTest::keyClicks(find<QLineEdit>("code"), cloud().pairingCode());
    click("go");
    click("go");
    ASSERT_TRUE(waitFor([&] { return shown("new-name") != nullptr; }));
    QTest::qWait(1000);
    EXPECT_NE(shown("new-name"), nullptr);
    EXPECT_EQ(shown("code"), nullptr);
    EXPECT_TRUE(stored()->deviceToken.has_value());
}

// The operator goes to the settings while "Pair" is under way: the token the cloud issues is saved all
// the same (its code is used up), and leaving the settings goes on to step 2 with it.
TEST_F(AppFlow, APairingAnsweredAfterTheStepWasLeftIsSaved) {
    start();
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("code") != nullptr; }));
    cloud().faultDelay("/api/bridge/pair", 1, 500);
    QTest::keyClicks(find<QLineEdit>("code"), cloud().pairingCode());
    click("go");
    openSettings();
    QTest::qWait(1000);
    EXPECT_TRUE(stored()->deviceToken.has_value()) << "the issued token was dropped";
    EXPECT_NE(shown("check"), nullptr) << "the settings stay open";
    click("menu"); // back
    ASSERT_TRUE(waitFor([&] {
        return shown("new-name") != nullptr &&
               hasText("No machines yet — add one below, or in Nordvane Cloud → Machines.");
    }));
}

// The same for step 2: a machine chosen or created, then the settings opened before the cloud answers.
// The binding is saved, and leaving the settings goes on to step 3 for that machine.
TEST_F(AppFlow, AMachineBoundAfterTheStepWasLeftIsSaved) {
    for (const bool create : {false, true}) {
        SCOPED_TRACE(create ? "created" : "chosen");
        seedPaired();
        save("machineId", std::nullopt);
        const QString listed = cloud().addMachine("Tajima left", "DST").value("id").toString();
        start();
        ASSERT_TRUE(waitFor([&] {
            auto* list = m_host.findChild<ui::MachineList*>();
            return shown("new-name") != nullptr && list && list->choiceFor(listed);
        }));
        cloud().faultDelay("/api/bridge/bind", 1, 500);
        if (create) {
            QTest::keyClicks(shown<QLineEdit>("new-name"), "Barudan");
            click("create");
        } else {
            m_host.findChild<ui::MachineList*>()->choiceFor(listed)->setChecked(true);
            click("go");
        }
        openSettings();
        QTest::qWait(1000);
        const auto config = stored();
        ASSERT_TRUE(config->machineId.has_value()) << "the binding was not saved";
        EXPECT_EQ(config->machineName, create ? "Barudan" : "Tajima left");
        if (!create) {
            EXPECT_EQ(config->machineId, listed);
        }
        click("menu"); // back
        ASSERT_TRUE(waitFor([&] { return shown("pick") != nullptr; }));
        EXPECT_TRUE(hasText(create ? "Step 3 of 3 — where do files for “Barudan” go?"
                                   : "Step 3 of 3 — where do files for “Tajima left” go?"));
    }
}

TEST_F(AppFlow, MachineStepCreatesOrBindsAMachine) {
    seedPaired();
    const QJsonObject first = cloud().addMachine("Tajima left", "DST");
    cloud().addMachine("Brother right", "PES");
    start();
    ASSERT_TRUE(waitFor([&] { return m_host.findChildren<QRadioButton*>().size() == 2; }));
    screenshot("step2-machines");
    click("go"); // nothing selected: nothing happens
    EXPECT_NE(find("new-name"), nullptr);

    click("create"); // no name
    ASSERT_TRUE(waitFor([&] { return hasText("Enter a machine name."); }));

    ASSERT_TRUE(waitFor([&] { return m_host.findChildren<QRadioButton*>().size() == 2; }));
    m_host.findChild<ui::MachineList*>()->choiceFor(first.value("id").toString())->setChecked(true);
    click("go");
    ASSERT_TRUE(waitFor([&] { return find("pick") != nullptr; }));
    EXPECT_TRUE(hasText("Step 3 of 3 — where do files for “Tajima left” go?"));
    screenshot("step3-folder");
    EXPECT_EQ(stored()->machineId, first.value("id").toString());
}

TEST_F(AppFlow, StepTwoShowsNamesAsTheyAreAndTakesAClickAnywhereOnTheRow) {
    seedPaired();
    const QString id = cloud().addMachine("Bits & Pieces", "DST").value("id").toString();
    cloud().addMachine("Tajima left", "DST");
    start();
    ASSERT_TRUE(waitFor([&] { return m_host.findChildren<QRadioButton*>().size() == 2; }));
    auto* bits = qobject_cast<QRadioButton*>(m_host.findChild<ui::MachineList*>()->choiceFor(id));
    ASSERT_NE(bits, nullptr);
    // What is drawn: a lone "&" would be a shortcut marker and vanish from the row.
    EXPECT_EQ(QKeySequence::mnemonic(bits->text()), QKeySequence());
    EXPECT_EQ(bits->text().replace("&&", "&"), "Bits & Pieces");
    screenshot("step2-ampersand");

    QLabel* format = nullptr;
    for (auto* l : bits->parentWidget()->findChildren<QLabel*>())
        if (l->text() == "(DST)")
            format = l;
    ASSERT_NE(format, nullptr);
    QTest::mouseClick(format, Qt::LeftButton);
    EXPECT_TRUE(bits->isChecked());
}

// A failed creation keeps what was typed and chosen, and the list stays as it was: the step is changed
// in place, never drawn anew.
TEST_F(AppFlow, StepTwoKeepsTheTypedMachineThroughAnError) {
    seedPaired();
    cloud().addMachine("Tajima left", "DST");
    start();
    ASSERT_TRUE(waitFor([&] { return m_host.findChildren<QRadioButton*>().size() == 1; }));
    QRadioButton* row = m_host.findChildren<QRadioButton*>().first();
    auto* name = shown<QLineEdit>("new-name");
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, "Barudan");
    shown<QComboBox>("new-format")->setCurrentIndex(2);
    cloud().fault("/api/bridge/machines", 1, 500);
    click("create");
    ASSERT_TRUE(waitFor([&] { return hasText("Could not create machine."); }));
    EXPECT_EQ(shown<QLineEdit>("new-name"), name);
    EXPECT_EQ(name->text(), "Barudan");
    EXPECT_EQ(shown<QComboBox>("new-format")->currentText(), "EXP");
    EXPECT_EQ(m_host.findChildren<QRadioButton*>(), QList<QRadioButton*>{row});
    screenshot("step2-create-failed");

    // Enter on a row chooses it as a click does.
    QTest::keyClick(row, Qt::Key_Return);
    EXPECT_TRUE(row->isChecked());
}

// Every onboarding screen: each control has a name a screen reader says, and Tab visits them all in
// reading order.
TEST_F(AppFlow, OnboardingControlsAreNamedAndReachedByTabInReadingOrder) {
    start();
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("code") != nullptr; }));
    {
        SCOPED_TRACE("step 1");
        expectNamedAndTabbedInReadingOrder();
    }
    seedPaired();
    cloud().addMachine("Tajima left", "DST");
    cloud().addMachine("Bits & Pieces", "PES");
    start();
    ASSERT_TRUE(waitFor([&] { return m_host.findChildren<QRadioButton*>().size() == 2; }));
    m_host.findChildren<QRadioButton*>().first()->click();
    QTest::qWait(50);
    {
        SCOPED_TRACE("step 2");
        expectNamedAndTabbedInReadingOrder();
    }
    click("go");
    ASSERT_TRUE(waitFor([&] { return shown("pick") != nullptr; }));
    {
        SCOPED_TRACE("step 3");
        expectNamedAndTabbedInReadingOrder();
    }
}

TEST_F(AppFlow, APairingFailureIsACodeRefusalOnlyForTheServicesAnswer) {
    // A transport failure whose text holds "400" (here the server's name) is not a refused code.
    QFile file(m_data.filePath("config.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"serverUrl": "http://link400.invalid"})");
    file.close();
    start();
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("code") != nullptr; }));
    QTest::keyClicks(find<QLineEdit>("code"), "ABCD1234");
    click("go");
    ASSERT_TRUE(waitFor([&] { return shown<QLabel>("error") != nullptr; }));
    EXPECT_TRUE(shown<QLabel>("error")->text().startsWith("Pairing failed — network: "))
        << shown<QLabel>("error")->text().toStdString();
}

TEST_F(AppFlow, UnreachableMachineListIsRetriedEveryFiveSeconds) {
    seedPaired();
    cloud().fault("/api/bridge/machines", 2, 503);
    start();
    ASSERT_TRUE(waitFor([&] { return hasText("Server unreachable — will retry."); }));
    m_clock.advance(5000);
    ASSERT_TRUE(
        waitFor([&] { return hasText("Server unreachable — will retry.") && shown("new-name") == nullptr; }));
    m_clock.advance(5000);
    ASSERT_TRUE(waitFor([&] {
        return shown("new-name") != nullptr &&
               hasText("No machines yet — add one below, or in Nordvane Cloud → Machines.");
    }));
}

TEST_F(AppFlow, FolderStepRefusesAnUnreachableFolderThenMirrorsIntoTheChosenOne) {
    const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
    seedPaired(machine);
    cloud().addOrder(machine, "rose.pes");
    start();
    ASSERT_TRUE(waitFor([&] { return find("pick") != nullptr; }));
    m_dialogs.folder = m_data.filePath("unplugged-drive");
    click("pick");
    ASSERT_TRUE(waitFor([&] { return hasText("That folder is not reachable."); }));
    m_dialogs.folder = QDir::homePath();
    click("pick");
    ASSERT_TRUE(waitFor(
        [&] { return hasText("That folder cannot be the machine's folder: it is the home folder."); }));
    EXPECT_FALSE(stored()->targetDir);

    QTemporaryDir folder;
    m_dialogs.folder = folder.path();
    click("pick");
    ASSERT_TRUE(waitFor([&] { return find("sync") != nullptr; }));
    // The first answer of the long poll asks for a sync 200 ms later.
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(200);
        return QFile::exists(folder.filePath("rose.pes"));
    }));
    ASSERT_TRUE(waitFor([&] { return hasText("On machine ✓"); }));
    screenshot("status-one-order");
}

TEST_F(AppFlow, UnauthorizedAnswerReturnsToStepOne) {
    QTemporaryDir folder;
    const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
    const QString token = seedPaired(machine, folder.path());
    start();
    ASSERT_TRUE(waitFor([&] { return find("sync") != nullptr; }));
    cloud().revoke(token);
    click("sync");
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(200);
        return find<QLineEdit>("code") != nullptr;
    }));
    const auto config = stored();
    EXPECT_FALSE(config->deviceToken.has_value());
    EXPECT_FALSE(config->machineId.has_value());
    EXPECT_FALSE(config->targetDir.has_value());
    EXPECT_EQ(config->serverUrl, "http://127.0.0.1:3030");
}

TEST_F(AppFlow, AStoreFileThatCannotBeReadIsShownAndTriedAgainNeverStepOne) {
    QTemporaryDir folder;
    const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
    seedPaired(machine, folder.path());
    // The next start finds the store file's name taken by something that cannot be read as a file.
    const QString path = m_data.filePath("config.json");
    ASSERT_TRUE(QFile::rename(path, m_data.filePath("kept.json")));
    ASSERT_TRUE(QDir().mkdir(path));
    m_config.reset();
    m_store = std::make_unique<platform::JsonFileStore>(path);
    m_config = std::make_unique<engine::ConfigStore>(*m_store, *m_credentials);
    start(false);
    const auto unreadable = [&] {
        auto* error = find<QLabel>("error");
        return error && error->isVisible() && error->text().startsWith("config.json: ");
    };
    ASSERT_TRUE(waitFor(unreadable)) << visibleTexts().join(" | ").toStdString();
    EXPECT_EQ(find("code"), nullptr) << "a paired computer shown the pairing step";
    screenshot("store-unreadable");
    expectNamedAndTabbedInReadingOrder();

    m_clock.advance(30000); // the next try meets the same fault
    QTest::qWait(100);
    ASSERT_TRUE(waitFor(unreadable));
    EXPECT_TRUE(QFileInfo(path).isDir()) << "the unreadable file was moved or written over";

    ASSERT_TRUE(QDir().rmdir(path));
    ASSERT_TRUE(QFile::rename(m_data.filePath("kept.json"), path));
    click("sync");
    ASSERT_TRUE(
        waitFor([&] { return m_app->session().config() && find("error") == nullptr && find("sync"); }));
    EXPECT_EQ(m_app->session().config()->machineId, machine);
    EXPECT_EQ(m_app->session().config()->targetDir, folder.path());
}

// A new version confirms its start when the program settles: after its first completed sync, or a
// minute after its first screen when there is nothing to sync yet.
TEST_F(AppFlow, SettlesAfterTheFirstSyncOrAMinuteWithNothingToSync) {
    int settled = 0;
    start();
    QObject::connect(m_app.get(), &ui::AppRouter::settled, [&settled] { ++settled; });
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("code") != nullptr; }));
    m_clock.advance(core::Session::kSettleUnsyncedMs - 1000);
    EXPECT_EQ(settled, 0);
    m_clock.advance(1000);
    EXPECT_EQ(settled, 1);

    QTemporaryDir folder;
    const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
    seedPaired(machine, folder.path());
    settled = 0;
    start();
    QObject::connect(m_app.get(), &ui::AppRouter::settled, [&settled] { ++settled; });
    ASSERT_TRUE(waitFor([&] { return find("sync") != nullptr; }));
    EXPECT_EQ(settled, 0) << "settled before any sync";
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(200);
        return settled == 1;
    }));
    m_clock.advance(core::Session::kSettleUnsyncedMs);
    EXPECT_EQ(settled, 1);
}

namespace {

QPushButton* orderButton(QWidget& host, const char* role, const QString& id) {
    for (auto* b : host.findChildren<QPushButton*>())
        if (b->property(role).toString() == id && b->isVisibleTo(&host))
            return b;
    return nullptr;
}

// Shown on the status screen, whether or not the window is on screen.
bool showsText(QWidget& host, const QString& text) {
    for (auto* l : host.findChildren<QLabel*>())
        if (l->isVisibleTo(&host) && l->text() == text)
            return true;
    return false;
}

} // namespace

// The status screen is updated in place: a note being typed stays with its text through syncs, also
// while the window sits in the tray, and the screen still shows what the sync brought.
TEST_F(AppFlow, ATypedProblemNoteSurvivesSyncsAlsoWhileTheWindowIsHidden) {
    QTemporaryDir folder;
    const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
    const QString first = cloud().addOrder(machine, "rose.pes").value("id").toString();
    const QString second = cloud().addOrder(machine, "tulip.pes").value("id").toString();
    seedPaired(machine, folder.path());
    start();
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(200);
        return orderButton(m_host, "data-problem", second) != nullptr;
    }));
    QTest::mouseClick(orderButton(m_host, "data-problem", first), Qt::LeftButton);
    auto* note = find<QLineEdit>("note-" + first);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->hasFocus());
    QTest::keyClicks(note, "  thread broke ");
    screenshot("status-problem-note");

    // The window goes to the tray; a new order arrives and the printer monitor reports.
    m_host.hide();
    cloud().addOrder(machine, "daisy.pes");
    test::runTask(m_app->session().syncLoop().syncNow("test"));
    ASSERT_EQ(m_app->session().lastSync().result->files->size(), 3u);
    m_app->renderStatus();
    EXPECT_EQ(find<QLineEdit>("note-" + first), note);
    EXPECT_TRUE(note->isVisibleTo(&m_host));
    EXPECT_EQ(note->text(), "  thread broke ");
    EXPECT_TRUE(showsText(m_host, "daisy.pes"));
    m_host.show();

    // "Problem" on another order moves the note there.
    QTest::mouseClick(orderButton(m_host, "data-problem", second), Qt::LeftButton);
    auto* secondNote = find<QLineEdit>("note-" + second);
    ASSERT_NE(secondNote, nullptr);
    EXPECT_TRUE(secondNote->isVisible());
    EXPECT_EQ(m_host.focusWidget(), secondNote);
    EXPECT_FALSE(note->isVisible());
    EXPECT_NE(orderButton(m_host, "data-problem", first), nullptr) << "the first order has its buttons back";
    QTest::keyClicks(secondNote, " needle ");

    QTest::mouseClick(orderButton(m_host, "data-save-note", second), Qt::LeftButton);
    // The event goes out with the trimmed note, and the order's buttons come back.
    ASSERT_TRUE(waitFor([&] { return !secondNote->isVisible(); }));
    const auto noted = [&] {
        for (const QJsonValue item : cloud().state().value("queues").toObject().value(machine).toArray())
            if (item.toObject().value("id").toString() == second)
                return item.toObject().value("note").toString() == "needle";
        return false;
    };
    EXPECT_TRUE(waitFor(noted));
}

// The note being typed belongs to the session, not to the screen: a visit to the settings, which makes
// the status screen anew, finds it open with its text, and "Save" sends what was typed.
TEST_F(AppFlow, ATypedProblemNoteSurvivesASettingsVisit) {
    QTemporaryDir folder;
    const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
    const QString id = cloud().addOrder(machine, "rose.pes").value("id").toString();
    seedPaired(machine, folder.path());
    start();
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(200);
        return orderButton(m_host, "data-problem", id) != nullptr;
    }));
    QTest::mouseClick(orderButton(m_host, "data-problem", id), Qt::LeftButton);
    ASSERT_NE(find<QLineEdit>("note-" + id), nullptr);
    QTest::keyClicks(find<QLineEdit>("note-" + id), "thread broke");

    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit);
        openSettings();
        click("menu"); // back
        ASSERT_TRUE(waitFor([&] { return shown("check") == nullptr && showsText(m_host, "rose.pes"); }));
        auto* note = shown<QLineEdit>("note-" + id);
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->isVisibleTo(&m_host));
        EXPECT_EQ(note->text(), "thread broke");
        EXPECT_EQ(orderButton(m_host, "data-problem", id), nullptr) << "the order shows its buttons again";
    }
    QTest::keyClicks(shown<QLineEdit>("note-" + id), ", twice");

    QTest::mouseClick(orderButton(m_host, "data-save-note", id), Qt::LeftButton);
    const auto noted = [&] {
        for (const QJsonValue item : cloud().state().value("queues").toObject().value(machine).toArray())
            if (item.toObject().value("id").toString() == id)
                return item.toObject().value("note").toString() == "thread broke, twice";
        return false;
    };
    EXPECT_TRUE(waitFor(noted));
    // A saved note is gone from the session: the next "Problem" starts empty, after a visit too.
    ASSERT_TRUE(waitFor([&] { return orderButton(m_host, "data-problem", id) != nullptr; }));
    openSettings();
    click("menu");
    ASSERT_TRUE(waitFor([&] { return orderButton(m_host, "data-problem", id) != nullptr; }));
    QTest::mouseClick(orderButton(m_host, "data-problem", id), Qt::LeftButton);
    ASSERT_NE(shown<QLineEdit>("note-" + id), nullptr);
    EXPECT_TRUE(shown<QLineEdit>("note-" + id)->text().isEmpty());
}

// The screen keeps its place: a sync or "Sewn ✓" on a lower order does not scroll it back to the top,
// and a sync that changes nothing shown creates no widget.
TEST_F(AppFlow, TheStatusScreenKeepsItsPlaceAndItsWidgets) {
    QTemporaryDir folder;
    const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
    QStringList ids;
    for (int i = 0; i < 6; ++i)
        ids << cloud().addOrder(machine, QStringLiteral("order-%1.pes").arg(i)).value("id").toString();
    seedPaired(machine, folder.path());
    m_host.resize(420, 420);
    start();
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(200);
        return orderButton(m_host, "data-sewn", ids.last()) != nullptr;
    }));
    QScrollBar* bar = find<QScrollArea>("app")->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() >= 200; })) << bar->maximum();
    bar->setValue(200);

    const QList<QWidget*> before = m_host.findChildren<QWidget*>();
    test::runTask(m_app->session().syncLoop().syncNow("test"));
    m_app->renderStatus();
    QTest::qWait(50);
    EXPECT_EQ(bar->value(), 200);
    EXPECT_EQ(m_host.findChildren<QWidget*>(), before) << "widgets were made anew for the same content";

    QTest::mouseClick(orderButton(m_host, "data-sewn", ids.last()), Qt::LeftButton);
    EXPECT_EQ(bar->value(), 200);
    ASSERT_TRUE(waitFor([&] { return orderButton(m_host, "data-sewn", ids.last()) == nullptr; }));
    EXPECT_EQ(bar->value(), std::min(200, bar->maximum()));
}
