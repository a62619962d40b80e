#include "keychain_credential_store.h"

#include <nv/unique_fd.h>

#include "async/service_error.h"
#include "credential_service.h"
#include "data_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <qcoro/qcorosignal.h>
#include <QFile>
#include <QFileInfo>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::platform {

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename JobT>
using JobPtr = std::unique_ptr<JobT, JobDeleter>;

template <typename JobT>
JobPtr<JobT> makeJob(const QString& service) {
    JobPtr<JobT> job(new JobT(service)); // released with deleteLater by JobDeleter
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(QString::fromLatin1(KeychainCredentialStore::kKey));
    return job;
}

// Starts the job from the event loop, so that its answer cannot arrive before we wait for it.
[[nodiscard]] QCoro::Task<QKeychain::Error> run(QKeychain::Job* job) {
    QMetaObject::invokeMethod(job, &QKeychain::Job::start, Qt::QueuedConnection);
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job->error();
}

QString osError(const QString& what, int err) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

using Fd = UniqueFd;

// The token file is replaced through a temporary file that is created with mode 0600, so the token is
// never readable by others, not even for a moment.
void writeFallback(const QString& path, const QString& token) {
    const QString label = QFileInfo(path).fileName();
    if (const QString failed = makePrivateDirectory(QFileInfo(path).absolutePath()); !failed.isEmpty())
        throw async::ServiceError(failed);
    const QByteArray finalPath = QFile::encodeName(path);
    const QByteArray tempPath = finalPath + ".tmp-" + QByteArray::number(::getpid());
    Fd fd(::open(tempPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        throw async::ServiceError(osError(label, errno));
    const QByteArray data = token.toUtf8();
    const auto fail = [&](int err) {
        ::unlink(tempPath.constData());
        throw async::ServiceError(osError(label, err));
    };
    if (::fchmod(fd.get(), 0600) != 0)
        fail(errno);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.get(), data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : EIO);
        done += n;
    }
    if (::fsync(fd.get()) != 0 || fd.close() != 0)
        fail(errno);
    if (::rename(tempPath.constData(), finalPath.constData()) != 0)
        fail(errno);
}

// A file others can read (an older version's, one copied in by hand) is made the user's alone before
// the token is read from it; one that cannot be is refused rather than used.
std::optional<QString> readFallback(const QString& path) {
    const QString label = QFileInfo(path).fileName();
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw async::ServiceError(osError(label, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw async::ServiceError(osError(label, errno));
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0)
        throw async::ServiceError(label +
                                  QStringLiteral(" is readable by others and cannot be made private: ") +
                                  QString::fromLocal8Bit(std::strerror(errno)));
    QByteArray data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw async::ServiceError(osError(label, errno));
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    const QString token = QString::fromUtf8(data);
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

void removeFallback(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw async::ServiceError(osError(QFileInfo(path).fileName(), errno));
}

} // namespace

QString KeychainCredentialStore::defaultFallbackPath() {
    return dataDirectory() + QStringLiteral("/device-token");
}

KeychainCredentialStore::KeychainCredentialStore(QString service, QString fallbackPath)
    : m_service(std::move(service))
    , m_fallbackPath(std::move(fallbackPath)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::readToken() {
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service);
    // Results of co_await go into locals first (GCC 12: docs/coroutines.md, 2).
    const QKeychain::Error error = co_await run(job.get());
    const QString token = job->textData();
    if (error == QKeychain::NoError && !token.isEmpty())
        co_return token;
    const auto fallback = readFallback(m_fallbackPath);
    if (fallback)
        co_return fallback;
    if (error == QKeychain::EntryNotFound) {
        // A locked keyring hides its entries: a read it cannot prompt for finds nothing.
        const bool locked = co_await credentialServiceLocked();
        if (locked)
            throw CredentialUnavailable(
                QStringLiteral("credential storage unavailable: the keyring is locked"));
        co_return std::nullopt;
    }
    if (error == QKeychain::NoError || error == QKeychain::NoBackendAvailable ||
        error == QKeychain::NotImplemented)
        co_return std::nullopt;
    // A service that is there but does not answer may hold the token: reading that as "not paired"
    // would show pairing to a paired computer and leave a second token after pairing again.
    const bool serviceExists = co_await credentialServiceExists();
    if (serviceExists)
        throw CredentialUnavailable(QStringLiteral("credential storage unavailable: ") + job->errorString());
    co_return std::nullopt;
}

QCoro::Task<void> KeychainCredentialStore::writeToken(QString token) {
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service);
    job->setTextData(token);
    const QKeychain::Error error = co_await run(job.get());
    if (error == QKeychain::NoError) {
        // The keychain holds it now; an older copy in the file must not outlive it.
        removeFallback(m_fallbackPath);
        co_return;
    }
    // An older token left in the keychain would be read before the file: take it out if we can.
    auto stale = makeJob<QKeychain::DeletePasswordJob>(m_service);
    co_await run(stale.get());
    writeFallback(m_fallbackPath, token);
}

QCoro::Task<void> KeychainCredentialStore::deleteToken() {
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service);
    // Without a credential service there is nothing to delete there; a service that refuses would
    // leave the token readable, which must not pass silently.
    const QKeychain::Error error = co_await run(job.get());
    if (error == QKeychain::CouldNotDeleteEntry || error == QKeychain::AccessDenied ||
        error == QKeychain::AccessDeniedByUser)
        throw async::ServiceError(QStringLiteral("keychain: ") + job->errorString());
    removeFallback(m_fallbackPath);
}

} // namespace nv::platform
