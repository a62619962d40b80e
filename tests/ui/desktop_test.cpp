// The page in the desktop around it: opening at log-in with pairing and the settings switch, the tray
// coming and going under a running status screen, the menu that quits where no tray is, and the log in
// the diagnostics and the settings.
#include "app_harness.h"
#include "log/categories.h"
#include "log/log_session.h"
#include "platform/login_item_xdg.h"
#include "shell/main_window.h"
#include "shell/shell_desktop.h"
#include "ui/widgets/grouped_list.h"

#include <QAction>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QUrl>

using namespace nv;
using test::cloud;

namespace {

// Receives what the desktop would hand to the file manager.
class FileManager final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls its handler by the name given at registration, through the
    // meta-object. The method therefore has to stay a slot that takes one QUrl, in a class with
    // Q_OBJECT.
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

class Desktop : public test::AppHarness {
protected:
    void SetUp() override {
        AppHarness::SetUp();
        auto login = std::make_unique<platform::XdgLoginItem>(m_home.filePath("autostart"),
                                                              QCoreApplication::applicationFilePath());
        // The path is read before the login item is moved into the shell below; after the move
        // `login` is null.
        m_entry = login->entryPath();
        // The shell gets the tray's state through a lambda that reads `m_tray` when it is called,
        // so a test can change the answer under a running screen.
        m_shell = std::make_unique<shell::ShellDesktop>(
            m_window, [this] { return m_tray; }, std::move(login), false);
        // The harness gets a plain pointer; `m_shell` keeps the ownership.
        m_desktop = m_shell.get();
    }

    // The order matters: the harness is torn down while the shell still exists, then its pointer
    // is cleared, and only then is the shell destroyed.
    void TearDown() override {
        AppHarness::TearDown();
        m_desktop = nullptr;
        m_shell.reset();
    }

    // The flag has to change first, since checkTray() makes the shell look at it again.
    void setTray(bool available) {
        m_tray = available;
        m_shell->checkTray();
    }

    QTemporaryDir m_home;
    QString m_entry;
    bool m_tray = true;
    // Declared before `m_shell`, which is built on it: members are destroyed in reverse order, so
    // the window outlives the shell.
    shell::MainWindow m_window;
    std::unique_ptr<shell::ShellDesktop> m_shell;
};

TEST_F(Desktop, OpensAtLogInFromPairingUntilSwitchedOffOrUnpaired) {
    start();
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("code") != nullptr; }));
    EXPECT_FALSE(QFile::exists(m_entry));
    QTest::keyClicks(find<QLineEdit>("code"), cloud().pairingCode());
    click("go");
    // Pairing goes through the cloud, so the entry appears some time after the click. Clicks on
    // the switch further down are checked without waiting.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(m_entry); }));
    QFile entry(m_entry);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The line break on each side pins the whole Exec line: the program's path in quotes, then the
    // one argument, and nothing after it.
    EXPECT_TRUE(entry.readAll().contains(
        ("\nExec=\"" + QCoreApplication::applicationFilePath() + "\" --started-at-log-in\n").toUtf8()));

    openSettings();
    auto* login = find<ui::CellButton>("login");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->labelWidget()->text(), "Open at log-in");
    EXPECT_TRUE(login->isChecked());
    click("login");
    EXPECT_FALSE(QFile::exists(m_entry));
    EXPECT_EQ(login->valueWidget()->text(), "Off");

    // The choice holds over a restart of the program.
    start();
    // The device is still paired here, so this also shows that starting a paired program does not
    // write the entry again once it was switched off.
    openSettings();
    EXPECT_FALSE(find<ui::CellButton>("login")->isChecked());
    click("login");
    EXPECT_TRUE(QFile::exists(m_entry));
    start();
    openSettings();
    EXPECT_TRUE(find<ui::CellButton>("login")->isChecked());
    EXPECT_EQ(find<ui::CellButton>("login")->valueWidget()->text(), "On");

    click("unpair");
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(m_entry); }));
}

TEST_F(Desktop, TheStatusScreenFollowsTheTrayAndTheMenuQuitsWithoutOne) {
    QTemporaryDir folder;
    seedPaired(cloud().addMachine("Brother PR680W", "PES").value("id").toString(), folder.path());
    setTray(false); // told at once: nothing polls the tray
    start();
    ASSERT_TRUE(waitFor([&] { return hasText("Running — keep this window open or minimised."); }));
    setTray(true);
    EXPECT_TRUE(hasText("Running — you can close this window, I live in the tray."));
    click("menu"); // with a tray the button leads straight to the settings
    ASSERT_TRUE(waitFor([&] { return find("check") != nullptr; }));
    click("menu"); // back
    ASSERT_TRUE(waitFor([&] { return find("check") == nullptr; }));

    setTray(false);
    EXPECT_TRUE(hasText("Running — keep this window open or minimised."));
    click("menu");
    auto* menu = m_host.findChild<QMenu*>("topbar-menu");
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Settings");
    EXPECT_EQ(actions[1]->text(), "Quit");
    // The trigger is queued because quitting has an effect only inside a running event loop.
    // exec() starts the loop, the timer fires in it, and the action ends it with code 0. If the
    // action did not quit, exec() would not return.
    QTimer::singleShot(0, menu, [quit = actions[1]] { quit->trigger(); });
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(Desktop, DiagnosticsCarryTheLatestLogLinesWithoutTheTokenAndTheLogFolderOpens) {
    QTemporaryDir logs;
    // The session is opened before start(), so that what the program logs while starting goes to
    // this folder too.
    logging::LogSession log({logs.path(), QStringLiteral("nordvane-link"), 1 << 20, 5, false});
    QTemporaryDir folder;
    const QString token =
        seedPaired(cloud().addMachine("Brother PR680W", "PES").value("id").toString(), folder.path());
    start();
    ASSERT_TRUE(waitFor([&] { return stored()->deviceToken.has_value(); }));
    // noquote() writes the token bare, once in plain words and once as a header value.
    qCWarning(logging::lcBridge).noquote()
        << "a careless line with" << token << "and Authorization: Bearer" << token;
    // Sixty lines are more than the fifty that the diagnostics carry, so the careless line above
    // is pushed out of the copied text.
    for (int i = 0; i < 60; ++i)
        qCInfo(logging::lcSync, "filler %d", i);
    // Logged after the filler, so it is among the latest fifty lines and shows what the token is
    // replaced with.
    qCWarning(logging::lcBridge).noquote() << "the token again:" << token;
    openSettings();
    click("copy");
    const QString text = QApplication::clipboard()->text();
    const QStringList lines = text.split('\n');
    // Nine lines of facts at 0 to 8, an empty one at 9 and fifty log lines at 10 to 59 make 60.
    ASSERT_EQ(lines.size(), 9 + 1 + 50) << text.toStdString();
    EXPECT_TRUE(lines[0].startsWith("Nordvane Link "));
    EXPECT_EQ(lines[9], "");
    // Opening the settings may log more lines, so this one is accepted both in the middle of the
    // text and at its very end, where no line break follows.
    EXPECT_TRUE(text.contains("warning nordvane.bridge: the token again: [hidden]\n") ||
                text.endsWith("warning nordvane.bridge: the token again: [hidden]"));
    EXPECT_FALSE(text.contains(token));

    FileManager files;
    // Registered before the click and removed before `files` goes out of scope, since the handler
    // table is global to the process and holds only a pointer to the object.
    QDesktopServices::setUrlHandler("file", &files, "open");
    auto* cell = find<ui::CellButton>("logs");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->labelWidget()->text(), "Open log folder");
    click("logs");
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(files.opened.size(), 1);
    EXPECT_EQ(files.opened[0], QUrl::fromLocalFile(logs.path()));
}

#include "desktop_test.moc"
