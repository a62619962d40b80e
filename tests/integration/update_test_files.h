#pragma once
// What the self-updater tests share: a temporary installation's files, the real minisign tool and a
// restart that only counts.

#include "minisign_tool.h"
#include "updater/process_restart.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace nv::updater::update_test {

inline const QByteArray kOldProgram = "#!/bin/sh\necho old\n";
inline const QByteArray kNewProgram = "#!/bin/sh\necho new\n";

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

inline void writeAll(const QString& path, const QByteArray& data, QFile::Permissions permissions) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
}

inline QFile::Permissions executable() {
    return QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
           QFile::ReadOther | QFile::ExeOther;
}

class RecordedRestart final : public ProcessRestart {
public:
    int calls = 0;
    QCoro::Task<> restart() override {
        ++calls;
        co_return;
    }
};

// A temporary installation holding the old program, and two minisign key pairs made once per suite:
// "trusted" and "other".
class InstallationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys = std::make_unique<QTemporaryDir>();
        for (const char* name : {"trusted", "other"})
            test::makeMinisignKeys(keys->path(), QString::fromLatin1(name));
    }
    static void TearDownTestSuite() { keys.reset(); }

    void SetUp() override {
        ASSERT_TRUE(QDir(root.path()).mkdir("app"));
        writeAll(program(), kOldProgram, executable());
    }

    QString app() const { return root.filePath("app"); }
    QString program() const { return root.filePath("app/nordvane-link"); }
    QStringList installationFiles() const {
        return QDir(app()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name);
    }

    static QString publicKey(const QString& name = QStringLiteral("trusted")) {
        return test::minisignPublicKey(keys->path(), name);
    }
    // The release's `signature` for `data`: base64 of the .minisig file made by `key`, with the trusted
    // comment a release of 1.5.0 for linux-x86_64 is signed with unless `comment` is given.
    QString sign(const QByteArray& data, const QString& key = QStringLiteral("trusted"),
                 const QString& comment = QStringLiteral("nordvane-link 1.5.0 linux-x86_64")) const {
        return test::minisignSignature(keys->path(), key, data, comment);
    }

    static inline std::unique_ptr<QTemporaryDir> keys;
    QTemporaryDir root;
};

} // namespace nv::updater::update_test
