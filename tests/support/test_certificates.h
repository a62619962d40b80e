#pragma once

#include <QString>
#include <QTemporaryDir>

namespace nv::test {

// Certificates made with openssl for one test run, in a temporary folder: a test authority, server
// certificates it signed, and one signed by an authority nobody trusts. No key is kept beyond the run.
class TestCertificates {
public:
    struct Server {
        QString certificate; // PEM files
        QString key;
    };

    TestCertificates(); // throws std::runtime_error when openssl fails

    // The PEM file of the test authority, for the client to trust.
    QString authority() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    // For 127.0.0.1 and localhost, valid now.
    const Server& good() const { return m_good; }
    // For other.invalid only.
    const Server& otherHost() const { return m_otherHost; }
    // For 127.0.0.1 and localhost, expired yesterday.
    const Server& expired() const { return m_expired; }
    // For 127.0.0.1 and localhost, signed by an authority the client does not know.
    const Server& unknownAuthority() const { return m_unknownAuthority; }

private:
    QTemporaryDir m_dir;
    Server m_good;
    Server m_otherHost;
    Server m_expired;
    Server m_unknownAuthority;
};

} // namespace nv::test
