#include "coro.h"
#include "platform/keychain_credential_store.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <sys/stat.h>

using nv::platform::CredentialUnavailable;
using nv::platform::KeychainCredentialStore;
using nv::test::runTask;

// One program, three surroundings (see credential_session.sh): no session bus at all (plain run),
// a bus without a credential service ("bus"), and an unlocked keyring ("keyring").
namespace {

QByteArray mode() {
    return qgetenv("NV_CREDENTIAL_MODE");
}

bool keyringExpected() {
    return mode() == "keyring";
}

class CredentialStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (mode().isEmpty()) {
            // A plain run must not find any session bus of the machine it runs on.
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            qunsetenv("DISPLAY");
            static QTemporaryDir runtime;
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        }
    }

    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString fallback() const { return m_dir.filePath("device-token"); }
    KeychainCredentialStore store() const { return KeychainCredentialStore(m_service, fallback()); }

    static mode_t modeOf(const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    QTemporaryDir m_dir;
    const QString m_service =
        QStringLiteral("com.nordvane.link.test-") + QUuid::createUuid().toString(QUuid::Id128);
};

} // namespace

TEST_F(CredentialStoreTest, WritesReadsReplacesAndDeletesTheToken) {
    auto credentials = store();
    EXPECT_EQ(runTask(credentials.readToken()), std::nullopt);

    const mode_t oldMask = ::umask(0);
    runTask(credentials.writeToken(QStringLiteral("tok-first")));
    ::umask(oldMask);
    if (keyringExpected()) {
        EXPECT_FALSE(QFile::exists(fallback())) << "with a keyring the token stays out of files";
    } else {
        EXPECT_EQ(modeOf(fallback()), 0600u);
        QFile file(fallback());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "tok-first");
    }
    EXPECT_EQ(runTask(store().readToken()), "tok-first") << "a new store object reads it back";

    runTask(credentials.writeToken(QStringLiteral("tok-second")));
    EXPECT_EQ(runTask(store().readToken()), "tok-second");

    runTask(credentials.deleteToken());
    EXPECT_EQ(runTask(store().readToken()), std::nullopt);
    EXPECT_FALSE(QFile::exists(fallback()));
    runTask(credentials.deleteToken()); // nothing left to delete is fine
}

TEST_F(CredentialStoreTest, AKeychainWriteRetiresAnOlderFallbackFile) {
    if (!keyringExpected())
        GTEST_SKIP() << "needs the keyring session (credential_store_keyring_test)";
    QFile stale(fallback());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("tok-from-a-night-without-keyring");
    stale.close();
    EXPECT_EQ(runTask(store().readToken()), "tok-from-a-night-without-keyring");

    runTask(store().writeToken(QStringLiteral("tok-new")));
    EXPECT_FALSE(QFile::exists(fallback()));
    EXPECT_EQ(runTask(store().readToken()), "tok-new");
    runTask(store().deleteToken());
}

TEST_F(CredentialStoreTest, TheFallbackFileAndItsFolderAreTheUsersAloneWhateverTheUmask) {
    const mode_t oldMask = ::umask(022);
    const QString nested = m_dir.filePath("data/com.nordvane.link/device-token");
    if (!keyringExpected()) {
        KeychainCredentialStore credentials(m_service, nested);
        runTask(credentials.writeToken(QStringLiteral("tok-private")));
        EXPECT_EQ(modeOf(m_dir.filePath("data/com.nordvane.link")), 0700u);
        EXPECT_EQ(modeOf(nested), 0600u);
    }
    // A file others can read, left by an older version or copied in by hand, is closed before it is read.
    QFile open(fallback());
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    open.write("tok-readable");
    open.close();
    ASSERT_TRUE(QFile::setPermissions(fallback(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                      QFile::ReadOther));
    EXPECT_EQ(runTask(store().readToken()), "tok-readable");
    EXPECT_EQ(modeOf(fallback()), 0600u);
    ::umask(oldMask);
}

// Last in this file: the keyring stays locked for the rest of the session.
TEST_F(CredentialStoreTest, ALockedKeyringIsAnErrorNeverNoToken) {
    if (!keyringExpected())
        GTEST_SKIP() << "needs the keyring session (credential_store_keyring_test)";
    runTask(store().writeToken(QStringLiteral("tok-locked-away")));
    // Locked, a read needs a prompt, and with no display to show one the service answers an error.
    QProcess lock;
    lock.start(QStringLiteral("gdbus"),
               {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                "['/org/freedesktop/secrets/collection/login']"});
    ASSERT_TRUE(lock.waitForFinished(10000));
    ASSERT_EQ(lock.exitCode(), 0) << lock.readAllStandardError().toStdString();

    auto credentials = store();
    try {
        const auto token = runTask(credentials.readToken());
        FAIL() << "read as " << (token ? "a token" : "no token");
    } catch (const CredentialUnavailable& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("credential storage unavailable: ")) << e.what();
    }
    EXPECT_FALSE(QFile::exists(fallback()));
}
