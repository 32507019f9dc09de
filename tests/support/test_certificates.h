#pragma once
// A throw-away certificate authority for TLS tests, made with the openssl command at run time,
// so nothing secret or expiring is committed. Everything lives in a temporary directory.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zevi::test {

class TestCertificates {
public:
    struct Issued {
        QString certificatePath;
        QString keyPath;
    };

    TestCertificates();  // creates the authority

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString authorityPath() const;  // PEM of the authority's certificate, to trust in clients

    // A server certificate for these names, signed by the authority; an IP address becomes an IP
    // entry, for servers reached by their address. Empty paths on failure (see error()).
    Issued issue(const QStringList &dnsNames);

private:
    bool run(const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_error;
    int m_issued = 0;
};

}  // namespace zevi::test
