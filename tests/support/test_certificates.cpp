#include "test_certificates.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>

namespace zevi::test {

namespace {

// EC keys: generated in milliseconds, unlike RSA.
const QStringList kNewKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

}  // namespace

TestCertificates::TestCertificates()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return;
    }
    run(QStringList{"req", "-x509"} + kNewKey
        + QStringList{"-keyout", m_dir.filePath("ca.key"), "-out", authorityPath(), "-days", "2",
                      "-subj", "/CN=zevi test authority",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

QString TestCertificates::authorityPath() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

TestCertificates::Issued TestCertificates::issue(const QStringList &dnsNames)
{
    if (!ok() || dnsNames.isEmpty())
        return {};
    const QString base = m_dir.filePath(QStringLiteral("server%1").arg(++m_issued));
    QStringList alternativeNames;
    for (const QString &name : dnsNames)
        alternativeNames << (QHostAddress(name).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + name;

    QFile extensions(base + ".ext");
    if (!extensions.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write %1").arg(extensions.fileName());
        return {};
    }
    extensions.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName="
                     + alternativeNames.join(',').toUtf8() + "\n");
    extensions.close();

    const bool made = run(QStringList{"req", "-new"} + kNewKey
                          + QStringList{"-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + dnsNames.first()})
        && run({"x509", "-req", "-in", base + ".csr", "-CA", authorityPath(), "-CAkey", m_dir.filePath("ca.key"),
                "-set_serial", QString::number(1000 + m_issued), "-days", "2", "-extfile", base + ".ext",
                "-out", base + ".pem"});
    if (!made)
        return {};
    return {base + ".pem", base + ".key"};
}

bool TestCertificates::run(const QStringList &arguments)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.first(), openssl.errorString(), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

}  // namespace zevi::test
