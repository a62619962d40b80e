#pragma once
// What the self-updater tests share: a temporary installation's files, the real minisign tool and a
// restart that only counts.

#include "platform/self_updater_restart.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace nv::platform::update_test {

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

inline void minisign(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("minisign"), arguments);
    ASSERT_TRUE(tool.waitForFinished(30000)) << "minisign did not run";
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

class RecordedRestart final : public ProcessRestart {
public:
    int calls = 0;
    QCoro::Task<> restart() override {
        ++calls;
        co_return;
    }
};

} // namespace nv::platform::update_test
