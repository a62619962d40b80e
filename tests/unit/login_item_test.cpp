/*
 * Tests of the desktop entry that starts the program at log-in. They switch an XdgLoginItem on and
 * off in a temporary folder and look at the entry file it writes or removes, or they place an
 * entry by hand and ask whether it counts as enabled. The program path passes through two layers
 * of escaping on its way into the Exec line, one for the quoted argument and one for the string
 * value. To check that, unescapeString() and execArguments() undo the layers in reverse, and the
 * result must be the path that went in.
 */
#include "platform/login_item_xdg.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using nv::platform::XdgLoginItem;

namespace {

// An unreadable file gives an empty array, so the checks on its text fail instead of crashing.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(XdgLoginItem, WritesAnEntryThatStartsThisProgramAndRemovesIt) {
    QTemporaryDir dir;
    // The "autostart" folder does not exist yet, so setEnabled(true) has to create it. The path
    // has a space to make the quoting matter.
    XdgLoginItem item(dir.filePath("autostart"), QStringLiteral("/opt/Nordvane Link/bin/nordvane-link"));
    EXPECT_FALSE(item.enabled());
    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.enabled());
    EXPECT_TRUE(item.entryPath().endsWith(u"/autostart/com.nordvane.link.desktop"));
    const QByteArray entry = read(item.entryPath());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    // The line feeds on both sides make this match a whole line, not a part of a longer one.
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    // The option stands outside the quotes; inside them it would be part of the program's path.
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
    // Either key alone can switch an entry off, Hidden by being true and the GNOME one by being
    // false. With neither present the entry is on.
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
        // Written by hand, since setEnabled() would write its own keys. Exec does not hold the
        // path given to the item, so enabled() must not depend on the two being equal.
        file.write(QByteArray("[Desktop Entry]\nType=Application\n") + c.lines);
        // Closing flushes the text to disk before enabled() reads it.
        file.close();
        EXPECT_EQ(item.enabled(), c.enabled);
    }
}

TEST(XdgLoginItem, ExecQuotesWhatTheShellWouldRead) {
    // A dollar sign becomes \$ inside the quoted argument, and the string layer doubles that
    // backslash to \\$. A single backslash becomes two and then four. The percent sign is only
    // doubled, because a lone one starts a field code.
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

namespace {

// A string value of a desktop entry as the format reads it: \s, \n, \t, \r, \\.
QString unescapeString(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept.
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Stepping over the second character keeps it from starting another escape: two
        // backslashes and an n give a backslash and an n, not a line feed. An unknown pair is kept
        // whole.
        const QChar next = value[++i];
        if (next == u's')
            out += u' ';
        else if (next == u'n')
            out += u'\n';
        else if (next == u't')
            out += u'\t';
        else if (next == u'r')
            out += u'\r';
        else if (next == u'\\')
            out += u'\\';
        else
            out += QString(u'\\') + next;
    }
    return out;
}

// The arguments of an Exec value after the string is unescaped: a quoted argument takes \", \`, \$ and
// \\ as the character; "%%" is a literal "%" anywhere. Empty when the value breaks the rules.
QStringList execArguments(const QString& exec) {
    QStringList args;
    QString current;
    // Kept apart from current, so that "" counts as an empty argument while repeated spaces add
    // none.
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"') {
                // Closes the quotes but not the argument, so "a"b reads as ab.
                quoted = false;
            } else if (c == u'\\') {
                if (i + 1 == exec.size() || !QStringLiteral("\"`$\\").contains(exec[i + 1]))
                    return {};
                current += exec[++i];
            } else if (c == u'%') {
                // Inside quotes a single % would be a field code such as %f, which makes the whole
                // value invalid here.
                if (i + 1 == exec.size() || exec[i + 1] != u'%')
                    return {};
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == u' ') {
            if (inArgument)
                args << current;
            current.clear();
            inArgument = false;
        } else if (c == u'"') {
            quoted = inArgument = true;
        } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
            current += exec[++i];
            inArgument = true;
        } else if (QStringLiteral("\t\n\r'\\><~|&;$*?#()`").contains(c)) {
            return {}; // reserved: only inside quotes
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted)
        return {};
    // The last argument has no space after it to end it.
    if (inArgument)
        args << current;
    return args;
}

} // namespace

TEST(XdgLoginItem, EveryProgramPathGivesOneExecLineThatReadsBackToIt) {
    // These are C++ literals: the last path holds a backslash and an n, which must not come back
    // as a line feed. The one with "Exec=" after a real line feed would add a second Exec line if
    // the line feed were written as it is.
    const char* paths[] = {
        "/opt/Nordvane Link/bin/nordvane-link",
        "/x/say \"hi\"/link",
        "/x/$HOME/`id`/link",
        "/x/100%/%f/link",
        "/x/back\\slash\\\\/link",
        "/x/new\nline/link",
        "/x/new\nExec=/tmp/evil/link",
        "/x/tab\there/link",
        "/x/cr\rhere/link",
        "/x/\\n not a newline/link",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        QTemporaryDir dir;
        XdgLoginItem item(dir.path(), QString::fromUtf8(path));
        ASSERT_TRUE(item.setEnabled(true));
        const QStringList lines = QString::fromUtf8(read(item.entryPath())).split(u'\n', Qt::SkipEmptyParts);
        // Spaces before the equals sign are allowed for, so a second Exec line is found in that
        // spelling too.
        const QStringList execs = lines.filter(QRegularExpression(QStringLiteral("^Exec\\s*=")));
        ASSERT_EQ(execs.size(), 1) << lines.join(u'|').toStdString();
        EXPECT_FALSE(lines.join(u'\n').contains(u'\r'));
        EXPECT_FALSE(lines.join(u'\n').contains(u'\t'));
        // Cuts at the first equals sign, so one in the path stays part of the value.
        const QString value = execs[0].mid(execs[0].indexOf(u'=') + 1);
        // The string layer was put on last and so comes off first.
        const QStringList args = execArguments(unescapeString(value));
        ASSERT_EQ(args.size(), 2) << value.toStdString();
        EXPECT_EQ(args[0], QString::fromUtf8(path));
        EXPECT_EQ(args[1], QStringLiteral("--started-at-log-in"));
        EXPECT_TRUE(item.enabled());
    }
}

TEST(XdgLoginItem, AProgramPathWithAControlCharacterAnEntryCannotHoldIsRefused) {
    // The string escapes cover line feed, tab and carriage return, but have no form for bell,
    // escape or delete.
    for (const char* path : {"/x/bell\a/link", "/x/escape\x1b[2J/link", "/x/del\x7f/link"}) {
        SCOPED_TRACE(path);
        QTemporaryDir dir;
        XdgLoginItem item(dir.path(), QString::fromUtf8(path));
        EXPECT_FALSE(item.setEnabled(true));
        // A refusal must leave no half-written entry behind.
        EXPECT_FALSE(QFile::exists(item.entryPath()));
    }
}
