#include "platform/login_item_xdg.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

using nv::platform::XdgLoginItem;

namespace {

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(XdgLoginItem, WritesAnEntryThatStartsThisProgramAndRemovesIt) {
    QTemporaryDir dir;
    XdgLoginItem item(dir.filePath("autostart"), QStringLiteral("/opt/Nordvane Link/bin/nordvane-link"));
    EXPECT_FALSE(item.enabled());
    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.enabled());
    EXPECT_TRUE(item.entryPath().endsWith(u"/autostart/com.nordvane.link.desktop"));
    const QByteArray entry = read(item.entryPath());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/Nordvane Link/bin/nordvane-link\" --started-at-log-in\n"));
    EXPECT_TRUE(entry.contains("\nHidden=false\n"));
    EXPECT_TRUE(entry.contains("\nX-GNOME-Autostart-enabled=true\n"));
    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    EXPECT_TRUE(item.setEnabled(false)); // nothing to remove is no failure
}

TEST(XdgLoginItem, AnEntryTheDesktopSwitchedOffIsOff) {
    struct Case {
        const char* lines;
        bool enabled;
    };
    const Case cases[] = {
        {"Exec=nordvane-link\n", true},
        {"Exec=nordvane-link\nHidden=true\n", false},
        {"Exec=nordvane-link\nHidden=false\n", true},
        {"Exec=nordvane-link\nX-GNOME-Autostart-enabled=false\n", false},
        {"Exec=nordvane-link\nX-GNOME-Autostart-enabled=true\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        QTemporaryDir dir;
        XdgLoginItem item(dir.path(), QStringLiteral("/usr/bin/nordvane-link"));
        QFile file(item.entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[Desktop Entry]\nType=Application\n") + c.lines);
        file.close();
        EXPECT_EQ(item.enabled(), c.enabled);
    }
}

TEST(XdgLoginItem, ExecQuotesWhatTheShellWouldRead) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/nordvane-link", R"("/usr/bin/nordvane-link")"},
        {"/home/a b/link", R"("/home/a b/link")"},
        {"/x/$HOME`\"q", R"("/x/\\$HOME\\`\\"q")"},
        {"/x/back\\slash", R"("/x/back\\\\slash")"},
        {"/x/100%", R"("/x/100%%")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nv::platform::desktopExecQuoted(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec))
            << c.path;
}
