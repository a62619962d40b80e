#include "json_file_store.h"

#include "async/service_error.h"
#include "data_dir.h"

#include <qcoro/qcorofuture.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

namespace nv::platform {

namespace {

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

// Moves an unreadable store file out of the way under a name that no other file has.
QString keepAside(const QString& path) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    for (int n = 0; n < 1000; ++n) {
        const QString aside =
            path + QStringLiteral(".corrupt-") + stamp + (n ? QStringLiteral("-%1").arg(n) : QString());
        if (QFile::exists(aside))
            continue;
        if (QFile::rename(path, aside))
            return {};
        return fileName(path) + QStringLiteral(": cannot keep the unreadable file aside");
    }
    return fileName(path) + QStringLiteral(": cannot keep the unreadable file aside");
}

JsonFileStore::Loaded loadFile(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return {};
    // A file that cannot be read now (permissions, an I/O error) may be whole: it stays where it is
    // and the load fails, to be tried again. Only content that does not parse is set aside.
    if (!file.open(QIODevice::ReadOnly))
        return {{}, fileName(path) + QStringLiteral(": ") + file.errorString()};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {{}, fileName(path) + QStringLiteral(": ") + file.errorString()};
    file.close();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject())
        return {doc.object(), {}};
    return {{}, keepAside(path)};
}

// -1 when there is no regular file.
qint64 sizeOnDisk(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

bool holds(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() == bytes.size() && file.readAll() == bytes;
}

QString saveFile(const QString& path, const QByteArray& bytes) {
    if (const QString failed = makePrivateDirectory(QFileInfo(path).absolutePath()); !failed.isEmpty())
        return failed;
    // Most saves (a mirroring pass with nothing new) change nothing; comparing with what is on disk
    // costs a read from the page cache, where a durable rewrite costs a flush to the medium.
    if (holds(path, bytes))
        return makePrivateFile(path) ? QString()
                                     : fileName(path) + QStringLiteral(": cannot make it private");
    QSaveFile file(path);
    // Unbuffered: a short write then shows in write()'s count. Buffered, a failure during the final
    // flush goes unnoticed by commit(), which would rename a truncated file over the good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fileName(path) + QStringLiteral(": ") + file.errorString();
    // The new file would take the umask's mode, or keep a wider mode of the file it replaces.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return fileName(path) + QStringLiteral(": cannot make it private");
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return fileName(path) + QStringLiteral(": ") + error;
    }
    return {};
}

} // namespace

QString JsonFileStore::defaultPath() {
    return dataDirectory() + QStringLiteral("/config.json");
}

JsonFileStore::JsonFileStore(QString filePath)
    : m_path(std::move(filePath))
    , m_disk(std::make_unique<QThreadPool>()) {
    m_disk->setMaxThreadCount(1);
}

JsonFileStore::~JsonFileStore() {
    m_saves->alive = false;
    m_disk->waitForDone();
}

QCoro::Task<void> JsonFileStore::open() {
    if (m_loaded)
        co_return;
    if (!m_loading)
        m_loading = QtConcurrent::run(m_disk.get(), loadFile, m_path);
    const QFuture<Loaded> loading = *m_loading;
    const Loaded loaded = co_await loading;
    if (m_loaded)
        co_return;
    if (!loaded.error.isEmpty()) {
        m_loading.reset(); // the next use tries again
        throw async::ServiceError(loaded.error);
    }
    m_data = loaded.data;
    m_loaded = true;
}

std::optional<QJsonValue> JsonFileStore::get(const QString& key) const {
    const auto it = m_data.constFind(key);
    if (it == m_data.constEnd())
        return std::nullopt;
    return *it;
}

void JsonFileStore::set(const QString& key, const QJsonValue& value) {
    const auto it = m_data.constFind(key);
    if (it != m_data.constEnd() && *it == value)
        return;
    m_data.insert(key, value);
    m_saves->dirty = true;
}

void JsonFileStore::remove(const QString& key) {
    if (m_data.contains(key)) {
        m_data.remove(key);
        m_saves->dirty = true;
    }
}

QStringList JsonFileStore::keys() const {
    return m_data.keys();
}

QCoro::Task<void> JsonFileStore::save() {
    if (!m_loaded)
        throw async::ServiceError(fileName(m_path) + QStringLiteral(": not loaded"));
    const auto saves = m_saves;
    if (!saves->dirty && saves->savedSize >= 0) {
        // Nothing changed since the last save: unless the file was removed or replaced meanwhile,
        // there is nothing to write.
        const QFuture<qint64> sizing = QtConcurrent::run(m_disk.get(), sizeOnDisk, m_path);
        const qint64 size = co_await sizing;
        if (!saves->alive || (size == saves->savedSize && !saves->dirty))
            co_return;
    }
    const QByteArray bytes = QJsonDocument(m_data).toJson(QJsonDocument::Indented);
    saves->dirty = false;
    const QFuture<QString> saving = QtConcurrent::run(m_disk.get(), saveFile, m_path, bytes);
    const QString error = co_await saving;
    if (!error.isEmpty()) {
        saves->dirty = true;
        saves->savedSize = -1;
        throw async::ServiceError(error);
    }
    saves->savedSize = bytes.size();
}

} // namespace nv::platform
