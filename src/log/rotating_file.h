#pragma once

#include <QFile>
#include <QString>

namespace nv::logging {

// A set of log files in one folder: `<base>.log` is written, and when the next line would take it past
// `maxBytes` it becomes `<base>.1.log`, the older ones move up by one and the one past `keep` goes.
// The set never holds much more than keep × maxBytes. The folder is 0700 and the files 0600. Writing never
// fails loudly: a full or missing disk only loses lines. Not thread-safe; the session serialises the calls.
class RotatingFile {
public:
    RotatingFile(QString folder, QString base, qint64 maxBytes, int keep);

    void write(const QByteArray& line);
    QString currentPath() const;
    // The files of the set, newest first, as far as they exist.
    QStringList paths() const;

private:
    QString pathOf(int index) const;
    void open();
    void rotate();

    QString m_folder;
    QString m_base;
    qint64 m_maxBytes;
    int m_keep;
    QFile m_file;
    qint64 m_size = 0;
};

} // namespace nv::logging
