#include "engine/make_mirror_deps.h"
#include "net/url_scope.h"

#include <gtest/gtest.h>
#include <nv/build_settings.h>
#include <QUrl>

using nv::net::UrlScope;

TEST(BridgeScope, BuildScopeMatchesWholeHostsOnly) {
    const UrlScope scope = UrlScope::standard();
    const QString service = QString::fromUtf8(nv::build::kServiceUrl);
    const QString second = QString::fromUtf8(nv::build::kSecondHost);
    struct Case {
        QString url;
        bool allowed;
    };
    const Case cases[] = {
        {service + "/api/bridge/queue", true},
        {second + "/api/bridge/wait?since=a%2Fb", true},
        {"http://localhost:3030/api/bridge/queue", true},
        {"http://127.0.0.1:3030/", true},
        {"HTTP://LOCALHOST:3030/api", true},
        {service.toUpper().replace("HTTPS://", "https://") + "/x", true},
        {service, false}, // no "/" after the host
        {service + ".evil.org/", false},
        {service + "@evil.org/", false},
        {service + ":8443/x", false},
        {"http://127.0.0.1:30300/", false},
        {"http://127.0.0.1:303/", false},
        {"http://127.0.0.1/", false},
        {"https://127.0.0.1:3030/", false},
        {"http://127.0.0.2:3030/", false},
        {"http://127.0.0.1:3030@evil.org/", false},
        {"http://user@127.0.0.1:3030/", false},
        {"http://[::1]:3030/", false},
        {"ftp://localhost:3030/", false},
        {QString(service).replace("https://", "http://") + "/x", false},
        {"/api/bridge/queue", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(scope.allows(QUrl(c.url)), c.allowed);
    }
}

TEST(BridgeScope, FolderJoiningUsesTheFolderSeparator) {
    using nv::engine::joinFolder;
    EXPECT_EQ(joinFolder("/Volumes/EMB", "a.pes"), "/Volumes/EMB/a.pes");
    EXPECT_EQ(joinFolder("/Volumes/EMB/", "a.pes"), "/Volumes/EMB/a.pes");
    EXPECT_EQ(joinFolder("E:\\designs", "a.pes"), "E:\\designs\\a.pes");
    EXPECT_EQ(joinFolder("E:\\", "a.pes"), "E:\\a.pes");
    EXPECT_EQ(joinFolder("E:\\mixed/dir", "a.pes"), "E:\\mixed/dir\\a.pes");
}

TEST(BridgeScope, FileNamesMustBeOnePlainComponent) {
    using nv::engine::refusedFileName;
    for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                                QStringLiteral("../x"), QStringLiteral("a\\b"), QStringLiteral("/abs"),
                                QStringLiteral("x\\..\\y"), QString::fromUtf16(u"a\u0000b", 3),
                                QStringLiteral(".nordvane-123-1.tmp"), QStringLiteral(".nordvane-")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(refusedFileName(name).isEmpty());
    }
    for (const QString& name :
         {QStringLiteral("a.pes"), QStringLiteral("..."), QStringLiteral(".hidden"), QStringLiteral("..a"),
          QStringLiteral(" "), QStringLiteral("Ž.dst"), QStringLiteral("nordvane-x.pes")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(refusedFileName(name).isEmpty());
    }
}
