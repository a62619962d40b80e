#pragma once
// The real minisign tool, for tests that sign release packages as a release is signed.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace nv::test {

// Runs minisign with `arguments`; fails the test when it does not succeed.
inline void minisign(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("minisign"), arguments);
    ASSERT_TRUE(tool.waitForFinished(30000)) << "minisign did not run";
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

// A key pair without a password: `folder`/`name`.pub and `folder`/`name`.key.
inline void makeMinisignKeys(const QString& folder, const QString& name) {
    const QString base = folder + u'/' + name;
    minisign({"-G", "-W", "-p", base + ".pub", "-s", base + ".key"});
}

// The public key setting of the program for the pair: base64 of its .pub file.
inline QString minisignPublicKey(const QString& folder, const QString& name) {
    QFile file(folder + u'/' + name + QStringLiteral(".pub"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().toBase64()) : QString();
}

// A release's `signature` for `data`: base64 of the .minisig file the pair's secret key makes with the
// trusted comment `comment` (a release of 1.5.0 for linux-x86_64 carries "nordvane-link 1.5.0
// linux-x86_64"). The signed copy is left in `folder` as "to-sign".
inline QString minisignSignature(const QString& folder, const QString& name, const QByteArray& data,
                                 const QString& comment) {
    const QString file = folder + QStringLiteral("/to-sign");
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size()) {
        ADD_FAILURE() << "cannot write " << file.toStdString();
        return {};
    }
    out.close();
    minisign({"-S", "-s", folder + u'/' + name + ".key", "-m", file, "-x", file + ".minisig", "-t", comment});
    QFile signature(file + QStringLiteral(".minisig"));
    return signature.open(QIODevice::ReadOnly) ? QString::fromLatin1(signature.readAll().toBase64())
                                               : QString();
}

} // namespace nv::test
