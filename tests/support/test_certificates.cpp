/*
 * Runs the openssl program to fill a temporary folder with two self-signed authorities and four
 * server certificates. The steps share files by base name, so an authority must exist before
 * anything is signed with it. A failing step throws, which ends the constructor.
 */
#include "test_certificates.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <stdexcept>

namespace nv::test {

namespace {

// Runs in the folder, so bare file names resolve there. Merging the channels puts openssl's error
// output into the exception text.
void openssl(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // The wait also fails when openssl cannot be started or takes over 30 seconds.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("openssl " + arguments.join(u' ').toStdString() +
                                 " failed: " + process.readAll().toStdString());
}

// The key is left unencrypted by -nodes, so signing later asks for no passphrase.
void makeAuthority(const QString& folder, const QString& name) {
    openssl(folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", name + ".key", "-out", name + ".crt", "-subj", "/CN=" + name, "-days", "2"});
}

// A server certificate for `names` (subjectAltName entries), signed by `authority`, valid for `days`
// (negative: already expired).
TestCertificates::Server makeServer(const QString& folder, const QString& name, const QString& names,
                                    const QString& authority, int days) {
    openssl(folder, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name});
    QFile extensions(folder + u'/' + name + ".ext");
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=" + names.toUtf8() + "\n") < 0)
        throw std::runtime_error("cannot write the certificate's extensions");
    // Closing flushes the buffered line to disk before openssl reads it.
    extensions.close();
    openssl(folder, {"x509", "-req", "-in", name + ".csr", "-CA", authority + ".crt", "-CAkey",
                     authority + ".key", "-CAcreateserial", "-days", QString::number(days), "-extfile",
                     name + ".ext", "-out", name + ".crt"});
    return {folder + u'/' + name + ".crt", folder + u'/' + name + ".key"};
}

} // namespace

TestCertificates::TestCertificates() {
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder for certificates");
    const QString folder = m_dir.path();
    const QString local = QStringLiteral("DNS:localhost,IP:127.0.0.1");
    makeAuthority(folder, QStringLiteral("ca"));
    makeAuthority(folder, QStringLiteral("stranger"));
    // Apart from its own name, each later certificate differs from this one in one property: host
    // names, validity or signer.
    m_good = makeServer(folder, QStringLiteral("good"), local, QStringLiteral("ca"), 2);
    m_otherHost = makeServer(folder, QStringLiteral("other"), QStringLiteral("DNS:other.invalid"),
                             QStringLiteral("ca"), 2);
    m_expired = makeServer(folder, QStringLiteral("expired"), local, QStringLiteral("ca"), -1);
    // authority() hands out only ca.crt, so a client trusting just that finds no trusted issuer
    // here.
    m_unknownAuthority = makeServer(folder, QStringLiteral("unknown"), local, QStringLiteral("stranger"), 2);
}

} // namespace nv::test
